#include "engine/tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/store.h"
#include "support/recording_app.h"
#include "support/test_support.h"

namespace pb {
namespace {

using namespace std::chrono;

// The calls of one pass that sends the page its two per-second events and nothing else.
void expect_page_events_only(const std::vector<std::string>& calls) {
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].starts_with("emit stats://today "));
  EXPECT_TRUE(calls[1].starts_with("emit stats://tick "));
}

struct TickFixture : ::testing::Test {
  test::TempDir dir;
  test::TzScope tz{"UTC"};
  test::ClockScope clock{test::utc(2026, 3, 9, 23, 59, 50)};
  std::string db = dir.file("stats.db");
  test::Recorder rec;
  platform::AppHandle app = test::recording_app(rec);
  AppState state;
  TickMemory passes;

  void SetUp() override {
    rec.visible = true;  // the panel is shown unless a test hides it
    ASSERT_TRUE(init_db(db));
    state.db_path = db;
    state.today = {"2026-03-09", 1234567, 0, 0};
    state.key_counts = {{"A", 5}, {"Enter", 2}};
    state.key_counts_date = "2026-03-09";
  }
  std::optional<std::string> stored_count(const std::string& date, const std::string& key) {
    return test::sql_text(
        db, "SELECT count FROM daily_keys WHERE date='" + date + "' AND key='" + key + "'");
  }
};

TEST_F(TickFixture, PassSetsTooltipAndEmitsTodayThenTick) {
  tick_pass(app, state, passes);
  EXPECT_EQ(passes.passes, 1u);
  const std::vector<std::string> want = {
      "tooltip tray Pressborne today: 1234567 keys \u00b7 0 clicks \u00b7 0 words (click to open)",
      R"(emit stats://today {"date":"2026-03-09","keypresses":1234567,"clicks":0,"words":0})",
      R"(emit stats://tick {"date":"2026-03-09","seconds_to_midnight":10})"};
  EXPECT_EQ(rec.take(), want);
}

TEST_F(TickFixture, PerKeyMapIsWrittenOnEveryTenthPassOnly) {
  for (int i = 0; i < 9; ++i) tick_pass(app, state, passes);
  EXPECT_FALSE(stored_count("2026-03-09", "A"));
  tick_pass(app, state, passes);
  EXPECT_EQ(stored_count("2026-03-09", "A"), "5");
  EXPECT_EQ(stored_count("2026-03-09", "Enter"), "2");

  {
    std::lock_guard lock(state.key_counts_mutex);
    state.key_counts["A"] = 9;
  }
  for (int i = 0; i < 9; ++i) tick_pass(app, state, passes);
  EXPECT_EQ(stored_count("2026-03-09", "A"), "5");
  tick_pass(app, state, passes);
  EXPECT_EQ(stored_count("2026-03-09", "A"), "9");
}

TEST_F(TickFixture, TooltipIsSetOnlyWhenItsTextChanges) {
  auto tooltips = [&] {
    std::vector<std::string> out;
    for (auto& call : rec.take())
      if (call.starts_with("tooltip ")) out.push_back(call);
    return out;
  };
  tick_pass(app, state, passes);
  tick_pass(app, state, passes);
  EXPECT_EQ(tooltips().size(), 1u);
  {
    std::lock_guard lock(state.today_mutex);
    state.today.clicks = 1;
  }
  tick_pass(app, state, passes);
  tick_pass(app, state, passes);
  EXPECT_EQ(tooltips(), std::vector<std::string>{"tooltip tray Pressborne today: 1234567 keys "
                                                 "\u00b7 1 clicks \u00b7 0 words (click to open)"});
}

TEST_F(TickFixture, HiddenPanelGetsNoTodayOrTickButStillTheSyncReport) {
  rec.visible = false;
  const PeriodicSync sync = [](AppState&) { return std::string("{}"); };
  for (int i = 0; i < 300; ++i) tick_pass(app, state, passes, sync);
  std::vector<std::string> events;
  for (auto& call : rec.take())
    if (call.starts_with("emit ")) events.push_back(call.substr(0, call.find(' ', 5)));
  EXPECT_EQ(events, std::vector<std::string>{"emit sync://done"});

  // Shown again, the very next pass brings both.
  rec.visible = true;
  tick_pass(app, state, passes);
  expect_page_events_only(rec.take());
}

TEST_F(TickFixture, WithoutTrayEventsStillGoOut) {
  rec.has_tray = false;
  tick_pass(app, state, passes);
  expect_page_events_only(rec.take());
}

TEST_F(TickFixture, FirstPassAfterMidnightShowsTheNewDayAsStored) {
  ASSERT_TRUE(save_day(db, {"2026-03-10", 7, 3, 1}));
  clock.set(test::utc(2026, 3, 10, 0, 0, 1));
  tick_pass(app, state, passes);
  const std::vector<std::string> want = {
      "tooltip tray Pressborne today: 7 keys \u00b7 3 clicks \u00b7 1 words (click to open)",
      R"(emit stats://today {"date":"2026-03-10","keypresses":7,"clicks":3,"words":1})",
      R"(emit stats://tick {"date":"2026-03-10","seconds_to_midnight":86399})"};
  EXPECT_EQ(rec.take(), want);
}

TEST_F(TickFixture, TenthPassWritesTheMapUnderItsOwnDay) {
  // Another thread has already moved the map to a new day the pass has not seen yet.
  state.key_counts = {{"A", 1}};
  state.key_counts_date = "2026-03-10";
  for (int i = 0; i < 10; ++i) tick_pass(app, state, passes);
  EXPECT_EQ(stored_count("2026-03-10", "A"), "1");
  EXPECT_FALSE(stored_count("2026-03-09", "A"));
}

}  // namespace
}  // namespace pb
