/*
 * Tests the query and autostart command functions directly, without the dispatcher. Each test
 * builds an AppState over a fresh store through state_in, sets memory or saved days, calls one
 * function and compares the result, often through its compact JSON. Autostart tests pass a
 * FakeAutostart whose handle() wraps its own fields, so calls can be made to fail and the calls
 * and switch state inspected afterwards.
 */
#include "panel/query_commands.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "engine/json_forms.h"
#include "engine/store.h"
#include "support/test_support.h"

namespace pb {
namespace {

using test::TempDir;

// Every state shares the fixed device id that the settings and status replies are compared
// against; init_db runs first so the later save_day and get_setting calls have an initialized
// file.
std::shared_ptr<AppState> state_in(const TempDir& dir) {
  auto state = std::make_shared<AppState>();
  state->db_path = dir.file("stats.db");
  state->device_id = "0b0e5c3a-1f2e-4c5d-8e9f-a0b1c2d3e4f5";
  EXPECT_TRUE(init_db(state->db_path).has_value());
  return state;
}

// The login-start facility as a switch that can be told to fail.
struct FakeAutostart {
  bool enabled = false;
  bool enable_fails = false;
  bool query_fails = false;
  std::vector<std::string> calls;

  // The returned callbacks capture this, so the FakeAutostart must outlive the handle and every
  // call made through it.
  platform::AppHandle handle() {
    platform::AppHandle app;
    app.autostart_enable = [this]() -> platform::Status {
      calls.emplace_back("enable");
      if (enable_fails) return std::unexpected("denied");
      enabled = true;
      return {};
    };
    app.autostart_disable = [this]() -> platform::Status {
      calls.emplace_back("disable");
      enabled = false;
      return {};
    };
    app.autostart_is_enabled = [this]() -> std::expected<bool, std::string> {
      calls.emplace_back("query");
      if (query_fails) return std::unexpected("unreadable");
      return enabled;
    };
    return app;
  }
};

TEST(QueryCommands, SettingsReplyHasSortedKeysAndTheNameFromMemory) {
  TempDir dir;
  auto state = state_in(dir);
  EXPECT_EQ(
      dump_compact(get_settings(*state)),
      R"({"api_host":"leaderboard.pressborne.io","device_id":"0b0e5c3a-1f2e-4c5d-8e9f-a0b1c2d3e4f5",)"
      R"("locked":true,"username":"","version":"0.2.0"})");
  // Nothing was saved, yet the reply shows the assigned value, UTF-8 encoded, so the name is taken
  // from memory rather than the store.
  state->username = "Zoë";
  EXPECT_EQ(get_settings(*state)["username"], "Zo\xC3\xAB");
}

TEST(QueryCommands, StatusReportsTheListenerAsItIs) {
  TempDir dir;
  auto state = state_in(dir);
  test::TzScope tz("UTC");
  test::ClockScope clock(test::utc(2026, 3, 9, 23, 59, 0));
  state->listening = true;
  EXPECT_EQ(dump_compact(to_json_value(get_status(*state))),
            R"({"listening":true,"date":"2026-03-09","seconds_to_midnight":60,)"
            R"("device_id":"0b0e5c3a-1f2e-4c5d-8e9f-a0b1c2d3e4f5"})");
  state->listening = false;  // the hook failed or ended
  EXPECT_FALSE(get_status(*state).listening);
}

TEST(QueryCommands, TodayStartsANewDayFromTheStore) {
  TempDir dir;
  auto state = state_in(dir);
  test::TzScope tz("UTC");
  // Five seconds past midnight with memory still on the previous day: get_today must switch to the
  // new day's stored counts, clear the key map, and leave the old day's keys saved in the store.
  test::ClockScope clock(test::utc(2026, 3, 10, 0, 0, 5));
  ASSERT_TRUE(save_day(state->db_path, TodayStats{"2026-03-10", 4, 5, 6}));
  state->today = TodayStats{"2026-03-09", 100, 1, 2};
  state->key_counts = {{"A", 100}};
  state->key_counts_date = "2026-03-09";
  EXPECT_EQ(get_today(*state), (TodayStats{"2026-03-10", 4, 5, 6}));
  EXPECT_TRUE(state->key_counts.empty());
  EXPECT_EQ(load_keys(state->db_path, "2026-03-09").at("A"), 100u);
}

TEST(QueryCommands, TopKeysRankTheDaysMap) {
  TempDir dir;
  auto state = state_in(dir);
  EXPECT_TRUE(get_top_keys(*state).empty());
  // The ranking is by count descending, with ties broken by key name ascending, so A, Ctrl and
  // Space, all at 3, follow Enter; B, the lowest, is left out of this reply.
  state->key_counts = {{"A", 3}, {"Space", 3}, {"Enter", 7}, {"B", 1}, {"Ctrl", 3}};
  EXPECT_EQ(to_json(get_top_keys(*state)),
            R"([{"key":"Enter","count":7},{"key":"A","count":3},{"key":"Ctrl","count":3},)"
            R"({"key":"Space","count":3}])");
}

TEST(QueryCommands, AutostartRecordsTheStateReadBack) {
  struct Case {
    const char* name;
    bool on;
    bool enable_fails;
    bool query_fails;
    bool initially;
    bool reply;
    const char* stored;
  };
  // The reply and the stored value follow the state read back after the change. A failed enable
  // reads back off, so both say off. When the read-back itself fails, the requested value stands.
  const Case cases[] = {
      {"enable", true, false, false, false, true, "1"},
      {"disable", false, false, false, true, false, "0"},
      {"enable fails, read back off", true, true, false, false, false, "0"},
      {"read back fails: the request holds", true, false, true, false, true, "1"},
      {"read back fails while disabling", false, false, true, true, false, "0"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto state = state_in(dir);
    FakeAutostart facility;
    facility.enabled = c.initially;
    facility.enable_fails = c.enable_fails;
    facility.query_fails = c.query_fails;
    EXPECT_EQ(set_autostart(facility.handle(), *state, c.on), c.reply) << c.name;
    EXPECT_EQ(get_setting(state->db_path, "autostart"), c.stored) << c.name;
  }
}

TEST(QueryCommands, AutostartQueryErrorReadsAsEnabled) {
  FakeAutostart facility;
  // A failing query is reported as enabled rather than passed on as an error.
  facility.query_fails = true;
  EXPECT_TRUE(get_autostart(facility.handle()));
  facility.query_fails = false;
  EXPECT_FALSE(get_autostart(facility.handle()));
}

TEST(QueryCommands, HistoryPassesDaysToTheStore) {
  TempDir dir;
  auto state = state_in(dir);
  for (int d = 1; d <= 20; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2026-01-%02d", d);
    ASSERT_TRUE(save_day(state->db_path, TodayStats{date, static_cast<std::uint64_t>(d), 0, 0}));
  }
  // With twenty days saved, no days argument returns 14 entries, a negative count still returns
  // one, and days 3 puts the newest day first.
  EXPECT_EQ(get_history(*state, std::nullopt).size(), 14u);
  EXPECT_EQ(get_history(*state, -5).size(), 1u);
  EXPECT_EQ(get_history(*state, 3).front().date, "2026-01-20");
}

}  // namespace
}  // namespace pb
