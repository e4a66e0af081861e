#include "engine/write_failures.h"

#include <mutex>
#include <string>

#include "platform/diagnostic_line.h"

namespace pb {
namespace {

void report(AppState& state, bool failing, const std::string& why) {
  // Most writes change nothing: they are answered without the lock.
  if (state.writes_failing.load() == failing) return;
  std::lock_guard lock(state.write_report_mutex);
  if (state.writes_failing.load() == failing) return;
  state.writes_failing.store(failing);
  platform::write_diagnostic_line(
      platform::DiagnosticStream::Err,
      failing ? "[store] writes failing: " + why : "[store] writes succeeding again");
}

WriteResult write_keys(AppState& state) {
  KeyMap keys;
  std::string day;
  {
    std::lock_guard lock(state.key_counts_mutex);
    keys = state.key_counts;
    day = state.key_counts_date;
  }
  if (day.empty()) return {};
  return save_keys(state.db_path, day, keys);
}

// The write that just failed is part of what is written back: both are absolute.
void rewrite_day(AppState& state, const TodayStats* held_today) {
  if (auto made = init_db(state.db_path); !made) {
    report(state, true, made.error());
    return;
  }
  // The settings this run holds in memory go back too: a new device id at the next start would
  // part the user from the leaderboard name reserved under this one.
  if (!state.device_id.empty()) set_setting(state.db_path, "device_id", state.device_id);
  if (!held_today) {
    std::string username;
    {
      std::lock_guard lock(state.username_mutex);
      username = state.username;
    }
    if (!username.empty()) set_setting(state.db_path, "username", username);
  }
  WriteResult totals;
  if (held_today) {
    totals = save_day(state.db_path, *held_today);
  } else {
    // Held through the write: the input handler counts only under this lock, so none of its
    // newer rows can land before this one and be overwritten by it.
    std::lock_guard lock(state.today_mutex);
    totals = save_day(state.db_path, state.today);
  }
  const WriteResult keys = write_keys(state);
  if (!totals) {
    report(state, true, totals.error().text);
  } else if (!keys) {
    report(state, true, keys.error().text);
  } else {
    report(state, false, {});
  }
}

}  // namespace

void settle_write(AppState& state, const WriteResult& result, const TodayStats* held_today) {
  if (result) {
    report(state, false, {});
    return;
  }
  report(state, true, result.error().text);
  if (result.error().schema_lost) rewrite_day(state, held_today);
}

}  // namespace pb
