#include "engine/app_state.h"

#include <utility>

#include "engine/store.h"
#include "engine/write_failures.h"

namespace pb {

bool ensure_current_day(AppState& state, TodayStats& today, std::string_view day_key) {
  if (today.date == day_key) return false;

  // The presses since the tick's last per-key write would otherwise be lost with the old map.
  // It is written before the new day's map is read, so that a new day that is the map's own day
  // (start-up straddled midnight) reads those presses back. Every writer of the map holds
  // today's lock, which our caller holds, so the copy stays current until the swap below.
  flush_key_counts(state, today);

  today = load_day(state.db_path, day_key);
  KeyMap new_keys = load_keys(state.db_path, day_key);
  {
    std::lock_guard lock(state.key_counts_mutex);
    state.key_counts = std::move(new_keys);
    state.key_counts_date = std::string(day_key);
  }
  return true;
}

namespace {

void flush(AppState& state, const TodayStats* held_today) {
  KeyMap keys;
  std::string day;
  {
    std::lock_guard lock(state.key_counts_mutex);
    keys = state.key_counts;
    day = state.key_counts_date;
  }
  // An empty map writes nothing, so it can tell nothing about the database either.
  if (day.empty() || keys.empty()) return;
  settle_write(state, save_keys(state.db_path, day, keys), held_today);
}

}  // namespace

void flush_key_counts(AppState& state) { flush(state, nullptr); }

void flush_key_counts(AppState& state, const TodayStats& held_today) { flush(state, &held_today); }

}  // namespace pb
