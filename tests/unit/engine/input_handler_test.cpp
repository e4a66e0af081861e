/*
 * Checks on_input_event as the listener thread drives it. Each test feeds events one at a time
 * into an InputHandlerState whose AppState sits on a real database file. It then compares the
 * in-memory totals, the per-key map and the stored day row. The clock is a hook that reads the
 * fixture's atomic, so set_now moves time between events and with it the day they count into.
 */
#include "engine/input_handler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/local_time.h"
#include "engine/store.h"

namespace pb {
namespace {

using platform::InputEvent;
using platform::InputKind;

constexpr std::uint16_t kA = 0x41;
constexpr std::uint16_t kB = 0x42;

Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A real database in a temporary folder, the state start-up would build on it, the handler
// state of the listener thread, and a clock the test sets (in UTC).
class InputHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // UTC makes the local date equal the UTC date of now_, so 14:00 UTC on 2025-03-09 is the day
    // 2025-03-09.
    setenv("TZ", "UTC", 1);
    tzset();
    // The hook captures this; TearDown removes it before the fixture is destroyed, so no later
    // clock read reaches a dead now_.
    set_clock_for_testing([this] { return now_.load(); });
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("pb-input-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    auto state = std::make_shared<AppState>();
    state->db_path = (dir_ / "stats.db").string();
    ASSERT_TRUE(init_db(state->db_path).has_value());
    // Built as start-up would: today's stored row (zeros on the fresh file) with today's date on
    // both the totals and the key map, so the first event does not see a day change.
    state->today = load_day(state->db_path, today_date());
    state->today.date = today_date();
    state->key_counts_date = state->today.date;
    handler_.state = state;
  }

  void TearDown() override {
    set_clock_for_testing({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  AppState& state() { return *handler_.state; }

  void send(InputKind kind, std::uint16_t vk = 0) {
    on_input_event(handler_, InputEvent{kind, vk});
  }
  void press(std::uint16_t vk) { send(InputKind::KeyPress, vk); }
  void release(std::uint16_t vk) { send(InputKind::KeyRelease, vk); }
  void tap(std::uint16_t vk) {
    press(vk);
    release(vk);
  }

  TodayStats today() {
    std::lock_guard lock(state().today_mutex);
    return state().today;
  }
  KeyMap keys() {
    std::lock_guard lock(state().key_counts_mutex);
    return state().key_counts;
  }
  TodayStats stored(const std::string& date) { return load_day(state().db_path, date); }

  // Counts rows directly because load_day gives zeros for a missing row; -1 means the file could
  // not be opened or read, so a failure never passes as zero.
  std::int64_t stored_rows() {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(state().db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM daily_stats", -1, &st, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        rows = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }

  void set_now(Instant t) { now_.store(t); }

  std::atomic<Instant> now_{utc(2025, 3, 9, 14, 0, 0)};
  std::filesystem::path dir_;
  InputHandlerState handler_;
};

// Trace: three presses of A with no release count 1, release then press makes 2, and a tap of B
// makes 3, with A at 2 and B at 1.
TEST_F(InputHandlerTest, AutoRepeatCountsOnceUntilTheKeyIsReleased) {
  press(kA);
  press(kA);  // repeats: no release in between
  press(kA);
  EXPECT_EQ(today().keypresses, 1u);
  release(kA);
  press(kA);
  EXPECT_EQ(today().keypresses, 2u);
  // Another key is not held back by the one still down.
  tap(kB);
  EXPECT_EQ(today(), (TodayStats{"2025-03-09", 3, 0, 0}));
  EXPECT_EQ(keys(), (KeyMap{{"A", 2}, {"B", 1}}));
  EXPECT_EQ(stored("2025-03-09"), today());
}

TEST_F(InputHandlerTest, ReturnSpaceAndTabAreWordsAndOtherKeysAreNot) {
  struct KeyCase {
    std::uint16_t vk;
    const char* label;
    bool word;
  };
  // Each code is tapped once: keypresses rise by one per row, words only on the Enter, Space and
  // Tab rows, and the map key is the label, so code 0xFF lands under Unknown(255).
  const KeyCase cases[] = {
      {0x0D, "Enter", true},  {0x20, "Space", true},         {0x09, "Tab", true},
      {0xA0, "Shift", false}, {0x08, "Backspace", false},    {0x41, "A", false},
      {0xBE, "Dot", false},   {0xFF, "Unknown(255)", false},
  };
  std::uint64_t words = 0;
  std::uint64_t keypresses = 0;
  for (const KeyCase& c : cases) {
    tap(c.vk);
    ++keypresses;
    if (c.word) ++words;
    EXPECT_EQ(today().keypresses, keypresses) << c.label;
    EXPECT_EQ(today().words, words) << c.label;
    EXPECT_EQ(keys()[c.label], 1u) << c.label;
  }
  EXPECT_EQ(stored("2025-03-09"), today());
}

TEST_F(InputHandlerTest, EveryButtonPressIsAClick) {
  send(InputKind::ButtonPress);
  send(InputKind::ButtonPress);  // a double click is two clicks
  send(InputKind::ButtonRelease);
  send(InputKind::ButtonPress);
  EXPECT_EQ(today(), (TodayStats{"2025-03-09", 0, 3, 0}));
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(stored("2025-03-09"), today());
}

TEST_F(InputHandlerTest, IgnoredEventsCountAndWriteNothing) {
  release(kA);  // a release without a press
  send(InputKind::ButtonRelease);
  send(InputKind::Wheel);
  send(InputKind::PointerMove);
  EXPECT_EQ(today(), (TodayStats{"2025-03-09", 0, 0, 0}));
  EXPECT_TRUE(keys().empty());
  // Zero rows, not a row of zeros: events that count nothing write nothing.
  EXPECT_EQ(stored_rows(), 0);
}

TEST_F(InputHandlerTest, TheFirstEventAfterMidnightCountsIntoTheNewDay) {
  // Two seconds before midnight the first A press counts into 2025-03-09 and the repeat does not,
  // which leaves the old day's row at 1.
  set_now(utc(2025, 3, 9, 23, 59, 58));
  press(kA);  // held across midnight
  press(kA);
  // The new day was counted before, by an earlier run of the program.
  ASSERT_TRUE(save_day(state().db_path, TodayStats{"2025-03-10", 10, 2, 1}));
  ASSERT_TRUE(save_keys(state().db_path, "2025-03-10", KeyMap{{"B", 3}}));

  set_now(utc(2025, 3, 10, 0, 0, 1));
  // At 00:00:01 the B press first starts the new day from the stored 10, 2, 1 and B at 3, then
  // counts itself: 11 keypresses and B at 4.
  press(kB);
  EXPECT_EQ(today(), (TodayStats{"2025-03-10", 11, 2, 1}));
  EXPECT_EQ(keys(), (KeyMap{{"B", 4}}));
  // The held key was forgotten with the old day: its next repeat counts once, later ones not.
  press(kA);
  press(kA);
  EXPECT_EQ(today().keypresses, 12u);
  EXPECT_EQ(keys(), (KeyMap{{"A", 1}, {"B", 4}}));

  EXPECT_EQ(stored("2025-03-10"), today());
  EXPECT_EQ(stored("2025-03-09"), (TodayStats{"2025-03-09", 1, 0, 0}));
}

TEST_F(InputHandlerTest, AClickStartsTheNewDayToo) {
  press(kA);
  set_now(utc(2025, 3, 10, 0, 0, 0));
  // The click itself makes the day change: the totals restart at 0, 1, 0 and the A counted before
  // midnight is not carried into the new map.
  send(InputKind::ButtonPress);
  EXPECT_EQ(today(), (TodayStats{"2025-03-10", 0, 1, 0}));
  EXPECT_TRUE(keys().empty());
  press(kA);  // the held set was emptied by the click's day change
  EXPECT_EQ(today().keypresses, 1u);
}

}  // namespace
}  // namespace pb
