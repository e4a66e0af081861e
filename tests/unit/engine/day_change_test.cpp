#include <gtest/gtest.h>

#include <thread>

#include "engine/app_state.h"
#include "engine/local_time.h"
#include "engine/store.h"
#include "support/test_support.h"

namespace pb {
namespace {

class DayChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_db(db));
    state.db_path = db;
    state.today = {"2025-03-09", 10, 2, 1};
    state.key_counts = {{"A", 6}, {"Enter", 1}};
    state.key_counts_date = "2025-03-09";
  }

  // What every caller does: today's lock taken with the day check.
  bool check_day() {
    const TodayLock held(state);
    return held.started_new_day();
  }

  test::TempDir dir;
  std::string db = dir.file("stats.db");
  test::TzScope tz{"Europe/Berlin"};
  test::ClockScope clock{test::utc(2025, 3, 9, 22, 59, 59)};  // 23:59:59 local
  AppState state;
};

TEST_F(DayChange, SameDayChangesNothing) {
  EXPECT_FALSE(check_day());
  EXPECT_EQ(state.today, (TodayStats{"2025-03-09", 10, 2, 1}));
  EXPECT_EQ(state.key_counts.size(), 2u);
  EXPECT_TRUE(load_keys(db, "2025-03-09").empty());  // nothing written either
}

TEST_F(DayChange, NewDayStartsFromZeroAndKeepsTheOldDaysKeys) {
  clock.set(test::utc(2025, 3, 9, 23, 0, 0));  // 00:00:00 local, 2025-03-10
  EXPECT_TRUE(check_day());
  EXPECT_EQ(state.today, (TodayStats{"2025-03-10", 0, 0, 0}));
  EXPECT_TRUE(state.key_counts.empty());
  EXPECT_EQ(state.key_counts_date, "2025-03-10");
  // The presses of the old day's last seconds reach its rows.
  EXPECT_EQ(load_keys(db, "2025-03-09"), (KeyMap{{"A", 6}, {"Enter", 1}}));
  EXPECT_FALSE(check_day());
}

TEST_F(DayChange, ANewDayAlreadyCountedIsLoadedFromTheStore) {
  // The clock is set back across midnight to a day that was counted before.
  ASSERT_TRUE(save_day(db, {"2025-03-08", 40, 5, 7}));
  ASSERT_TRUE(save_keys(db, "2025-03-08", {{"Esc", 3}, {"A", 1}}));
  ASSERT_TRUE(save_keys(db, "2025-03-09", {{"A", 2}, {"Tab", 4}}));  // an earlier flush of today
  clock.set(test::utc(2025, 3, 8, 12, 0, 0));
  EXPECT_TRUE(check_day());
  EXPECT_EQ(state.today, (TodayStats{"2025-03-08", 40, 5, 7}));
  EXPECT_EQ(state.key_counts, (KeyMap{{"Esc", 3}, {"A", 1}}));
  EXPECT_EQ(load_keys(db, "2025-03-09"), (KeyMap{{"A", 6}, {"Enter", 1}, {"Tab", 4}}));
}

TEST_F(DayChange, TheMapIsWrittenUnderItsOwnDay) {
  // Start-up straddled midnight: the totals are the old day's, the map already the new day's.
  state.today = {"2025-03-09", 10, 2, 1};
  state.key_counts_date = "2025-03-10";
  ASSERT_TRUE(save_keys(db, "2025-03-10", {{"A", 1}}));
  state.key_counts = {{"A", 5}, {"B", 1}};  // the stored A plus presses since start-up
  clock.set(test::utc(2025, 3, 9, 23, 0, 1));
  EXPECT_TRUE(check_day());
  EXPECT_EQ(state.today.date, "2025-03-10");
  EXPECT_EQ(state.key_counts, (KeyMap{{"A", 5}, {"B", 1}}));
  EXPECT_TRUE(load_keys(db, "2025-03-09").empty());
}

TEST_F(DayChange, TwoThreadsRacingIntoTheNewDayStartItOnce) {
  ASSERT_TRUE(save_day(db, {"2025-03-10", 100, 0, 0}));
  clock.set(test::utc(2025, 3, 9, 23, 0, 0));
  std::atomic<int> started{0};
  auto count_one = [&] {
    const TodayLock held(state);
    if (held.started_new_day()) ++started;
    ++state.today.keypresses;
    std::lock_guard keys(state.key_counts_mutex);
    ++state.key_counts["A"];
  };
  std::thread a(count_one), b(count_one);
  a.join();
  b.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(state.today, (TodayStats{"2025-03-10", 102, 0, 0}));
  EXPECT_EQ(state.key_counts, (KeyMap{{"A", 2}}));
}

}  // namespace
}  // namespace pb
