#include "engine/write_failures.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "engine/local_time.h"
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

// A write that worked says the store works again only when nothing it should hold is missing.
void report_success(AppState& state) {
  if (!state.rows_owed.load()) report(state, false, {});
}

void note_owed(AppState& state) {
  state.rows_owed.store(state.today_owed || !state.earlier_rows_owed.empty());
}

// A row of a day that has ended; a later row of the same day replaces an earlier one.
void owe_earlier_row(AppState& state, const TodayStats& row) {
  auto& rows = state.earlier_rows_owed;
  const auto same_day = std::ranges::find(rows, row.date, &TodayStats::date);
  if (same_day == rows.end()) {
    rows.push_back(row);
  } else if (row.keypresses + row.clicks + row.words >=
             same_day->keypresses + same_day->clicks + same_day->words) {
    *same_day = row;
  }
  note_owed(state);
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

// Every row owed, today's last; the first failure is the result, and what failed stays owed.
WriteResult write_rows(TodayLock& held) {
  AppState& state = held.state();
  WriteResult first;
  auto& rows = state.earlier_rows_owed;
  for (auto row = rows.begin(); row != rows.end();) {
    if (WriteResult r = save_day(state.db_path, *row); r) {
      row = rows.erase(row);
    } else {
      if (first) first = std::move(r);
      ++row;
    }
  }
  if (state.today_owed) {
    if (WriteResult r = save_day(state.db_path, held.today()); r) {
      state.today_owed = false;
    } else if (first) {
      first = std::move(r);
    }
  }
  note_owed(state);
  return first;
}

void write_settings(AppState& state) {
  // A new device id at the next start would part the user from the leaderboard name reserved
  // under this one, and an empty login-start setting would switch login start on again.
  if (!state.device_id.empty()) set_setting(state.db_path, "device_id", state.device_id);
  std::string username;
  std::string autostart;
  {
    std::lock_guard lock(state.username_mutex);
    username = state.username;
    autostart = state.autostart;
  }
  if (!username.empty()) set_setting(state.db_path, "username", username);
  if (!autostart.empty()) set_setting(state.db_path, "autostart", autostart);
}

// A file that is no database is moved aside before a new one takes its place; asked again
// under today's lock, so that of two writers that met it only the first moves anything.
bool move_unreadable_aside(AppState& state) {
  if (!is_unreadable(state.db_path)) return true;
  auto aside = move_aside(state.db_path, local_file_stamp_now());
  if (!aside) {
    report(state, true, "cannot move the unreadable " + state.db_path + " aside: " + aside.error());
    return false;
  }
  platform::write_diagnostic_line(platform::DiagnosticStream::Err,
                                  "[store] " + state.db_path +
                                      " is no database any more: kept as " + *aside +
                                      ", counting goes on in a new " + state.db_path);
  return true;
}

// The write that just failed is part of what is written back: both are absolute. Held through
// the writes: the input handler counts only under today's lock, so none of its newer rows can
// land before today's and be overwritten by it.
void repair(TodayLock& held, const WriteError& error) {
  AppState& state = held.state();
  if (error.unreadable && !move_unreadable_aside(state)) return;
  if (auto made = init_db(state.db_path); !made) {
    report(state, true, made.error());
    return;
  }
  write_settings(state);
  state.today_owed = true;
  const WriteResult rows = write_rows(held);
  const WriteResult keys = write_keys(state);
  if (!rows) {
    report(state, true, rows.error().text);
  } else if (!keys) {
    report(state, true, keys.error().text);
  } else {
    report_success(state);
  }
}

bool needs_repair(const WriteError& error) { return error.schema_lost || error.unreadable; }

}  // namespace

void settle_write(TodayLock& held, const WriteResult& result) {
  AppState& state = held.state();
  if (result) {
    report_success(state);
    return;
  }
  report(state, true, result.error().text);
  if (needs_repair(result.error())) repair(held, result.error());
}

void settle_write(AppState& state, const WriteResult& result) {
  if (result) {
    report_success(state);
    return;
  }
  report(state, true, result.error().text);
  if (!needs_repair(result.error())) return;
  TodayLock held(state);
  repair(held, result.error());
}

void settle_day_write(AppState& state, const TodayStats& written, const WriteResult& result) {
  // The input path's usual case costs no lock.
  if (result && !state.rows_owed.load()) {
    report(state, false, {});
    return;
  }
  {
    TodayLock held(state);
    if (result) {
      // Only a row as current as memory pays what is owed; an older one is followed by the
      // write of the event that made it older.
      if (held.today() == written) state.today_owed = false;
      std::erase(state.earlier_rows_owed, written);
      note_owed(state);
    } else if (written.date == held.today().date) {
      state.today_owed = true;
      note_owed(state);
    } else {
      owe_earlier_row(state, written);  // the day ended while its row was being written
    }
    if (!result && needs_repair(result.error())) {
      report(state, true, result.error().text);
      repair(held, result.error());
      return;
    }
  }
  if (result) {
    report_success(state);
  } else {
    report(state, true, result.error().text);
  }
}

void write_owed_rows(TodayLock& held) {
  if (!held.state().rows_owed.load()) return;
  settle_write(held, write_rows(held));
}

void settle_ended_day(TodayLock& held) {
  AppState& state = held.state();
  write_owed_rows(held);
  if (!state.today_owed) return;
  state.today_owed = false;
  owe_earlier_row(state, held.today());
}

}  // namespace pb
