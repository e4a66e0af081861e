#include "engine/app_state.h"

#include <optional>
#include <utility>

#include "engine/local_time.h"
#include "engine/store.h"
#include "engine/write_failures.h"

namespace pb {

namespace {

void start_day(TodayLock& held, std::string_view day_key) {
  AppState& state = held.state();
  // The presses since the tick's last per-key write would otherwise be lost with the old map.
  // It is written before the new day's map is read, so that a new day that is the map's own day
  // (start-up straddled midnight) reads those presses back. Every writer of the map holds
  // today's lock, which is held here, so the copy stays current until the swap below.
  flush_key_counts(held);
  settle_ended_day(held);

  state.today = load_day(state.db_path, day_key);
  KeyMap new_keys = load_keys(state.db_path, day_key);
  {
    std::lock_guard lock(state.key_counts_mutex);
    state.key_counts = std::move(new_keys);
    state.key_counts_date = std::string(day_key);
  }
}

// Nothing when the map is empty or has no day yet: such a map writes nothing, so it can tell
// nothing about the database either.
std::optional<WriteResult> write_keys(AppState& state) {
  KeyMap keys;
  std::string day;
  {
    std::lock_guard lock(state.key_counts_mutex);
    keys = state.key_counts;
    day = state.key_counts_date;
  }
  if (day.empty() || keys.empty()) return std::nullopt;
  return save_keys(state.db_path, day, keys);
}

}  // namespace

TodayLock::TodayLock(AppState& state, std::string_view day_key)
    : state_(state), lock_(state.today_mutex) {
  if (state_.today.date == day_key) return;
  start_day(*this, day_key);
  started_new_day_ = true;
}

TodayLock::TodayLock(AppState& state) : TodayLock(state, today_date()) {}

void flush_key_counts(AppState& state) {
  if (auto written = write_keys(state)) settle_write(state, *written);
}

void flush_key_counts(TodayLock& held) {
  if (auto written = write_keys(held.state())) settle_write(held, *written);
}

}  // namespace pb
