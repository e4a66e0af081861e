// The tick with the sync the shell gives it: every 300th pass uploads and reports to the page.
#include <gtest/gtest.h>

#include <string>

#include "engine/store.h"
#include "engine/tick.h"
#include "shell/setup.h"
#include "support/recording_app.h"
#include "support/test_support.h"

namespace pb {
namespace {

TEST(TickSync, EveryThreeHundredthPassSyncsAndReportsWhateverTheStatus) {
  test::TempDir dir;
  test::TzScope tz{"UTC"};
  test::ClockScope clock{test::utc(2026, 3, 9, 23, 59, 50)};
  test::Recorder rec;
  rec.visible = true;
  const platform::AppHandle app = test::recording_app(rec);
  AppState state;
  state.db_path = dir.file("stats.db");
  ASSERT_TRUE(init_db(state.db_path));
  state.today = {"2026-03-09", 1234567, 0, 0};
  TickMemory passes;

  // No leaderboard name: the sync sends nothing, and the report goes out all the same.
  auto sync_done = [&] {
    int n = 0;
    for (const auto& call : rec.take()) n += call.starts_with("emit sync://done ");
    return n;
  };
  for (int i = 0; i < 299; ++i) tick_pass(app, state, passes, periodic_sync_report);
  EXPECT_EQ(sync_done(), 0);
  tick_pass(app, state, passes, periodic_sync_report);
  const auto calls = rec.take();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().starts_with(
      R"x(emit sync://done {"at":"23:59:50","status":"skipped (no leaderboard name)","keypresses":1234567,"clicks":0,"words":0})x"))
      << calls.back();
  for (int i = 0; i < 300; ++i) tick_pass(app, state, passes, periodic_sync_report);
  EXPECT_EQ(sync_done(), 1);
}

}  // namespace
}  // namespace pb
