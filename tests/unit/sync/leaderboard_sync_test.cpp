// Uploads against a real server: the body on the wire, the status texts and diagnostic lines.
#include "sync/leaderboard_sync.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "engine/local_time.h"
#include "support/stats_server.h"
#include "support/sync_test_support.h"

namespace pb {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Three keys share the count 3, which checks how ties are ordered in the top list.
const KeyMap kSevenKeys = {{"A", 3},    {"Space", 3}, {"Enter", 7}, {"B", 1},
                           {"Ctrl", 3}, {"F2", 2},    {"Esc", 1}};

struct Outcome {
  std::string status;
  std::string out;
  std::string err;
};

// Captures stdout and stderr around do_sync and returns the status text together with what was
// printed on each stream.
Outcome run_sync(AppState& state) {
  CaptureStdout();
  CaptureStderr();
  std::string status = do_sync(state);
  std::string out = GetCapturedStdout();
  std::string err = GetCapturedStderr();
  return {std::move(status), std::move(out), std::move(err)};
}

TEST(DoSync, SubmitBodyCarriesTotalsOffsetAndTopKeys) {
  struct Case {
    const char* tz;
    KeyMap keys;
    std::string tz_text;
    std::string top_keys;
  };
  // In these POSIX TZ strings the value after the name has the opposite sign: "<-0330>3:30" lies 3
  // h 30 west and goes out as "-03:30". The seconds appear in "+02:30:15". Of the seven keys, four
  // are sent: Enter with 7, then the three keys with 3 in name order.
  const Case cases[] = {
      {"UTC0", {}, "+00:00", "[]"},
      {"<-0330>3:30", kSevenKeys, "-03:30",
       R"([{"key":"Enter","count":7},{"key":"A","count":3},{"key":"Ctrl","count":3},)"
       R"({"key":"Space","count":3}])"},
      {"<+0545>-5:45", {{"Enter", 1}}, "+05:45", R"([{"key":"Enter","count":1}])"},
      {"<+023015>-2:30:15", {}, "+02:30:15", "[]"},
  };
  test::StatsServer server;
  test::use_api(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    test::TzScope tz(c.tz);
    // Clearing the recorded requests lets each case count only its own request.
    server.command({{"op", "clear"}});
    auto state = test::make_state("ann", {"2026-01-31", 1234567, 89, 10}, c.keys);

    EXPECT_EQ(run_sync(*state).status, "201 Created");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, "POST /api/v1/submit HTTP/1.1");
    EXPECT_EQ(requests[0].body,
              R"({"username":"ann","device_id":"0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b",)"
              R"("date":"2026-01-31","keypresses":1234567,"clicks":89,"words":10,"tz":")" +
                  c.tz_text + R"(","top_keys":)" + c.top_keys + "}");
  }
}

TEST(DoSync, StatusTextsAndTheirLines) {
  // Every reply gives "<code> <reason>" except 409, which reads as a taken name. Each one, even
  // 404 or 503, prints one [sync] line with the date on stdout and nothing on stderr.
  const std::pair<int, std::string> cases[] = {
      {201, "201 Created"},
      {200, "200 OK"},
      {299, "299 <unknown status code>"},
      {409, "failed (username taken)"},
      {503, "503 Service Unavailable"},
      {404, "404 Not Found"},
  };
  test::StatsServer server;
  test::use_api(server.base_url());
  auto state = test::make_state("ann");
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    server.route("POST", "/api/v1/submit", {{"status", code}, {"body", R"({"error":"x"})"}});
    const auto outcome = run_sync(*state);
    EXPECT_EQ(outcome.status, text);
    EXPECT_EQ(outcome.out, "[sync] 2026-01-31 -> " + text + "\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(DoSync, WithoutANameNothingIsSentOrWritten) {
  test::StatsServer server;
  test::use_api(server.base_url());
  // With an empty name the sync is skipped before any request, and nothing is printed.
  auto state = test::make_state("");
  const auto outcome = run_sync(*state);
  EXPECT_EQ(outcome.status, "skipped (no leaderboard name)");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(server.requests().empty());
}

TEST(DoSync, NameOfBlanksCountsAsSet) {
  test::StatsServer server;
  test::use_api(server.base_url());
  // Only an empty name skips the sync, so a name of blanks is sent unchanged.
  auto state = test::make_state("   ");
  EXPECT_EQ(run_sync(*state).status, "201 Created");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.starts_with(R"({"username":"   ",)"));
}

TEST(DoSync, FailureTextIsCutAtEightyCharacters) {
  const std::string port = std::to_string(test::unused_port());
  // The 60 extra path characters push the failure text past 100 characters, so the cut at 80
  // shows.
  const std::string base = "http://127.0.0.1:" + port + "/" + std::string(60, 'p');
  test::use_api(base, "secret-token-77");
  auto state = test::make_state("ann");

  const auto outcome = run_sync(*state);

  const std::string full = "error sending request for url (" + base + "/api/v1/submit)";
  ASSERT_GT(full.size(), 100u);
  const std::string cut = full.substr(0, 80);
  // The status and the stderr line both carry the same first 80 characters of the error, and
  // neither contains the token.
  EXPECT_EQ(outcome.status, "failed (" + cut + ")");
  EXPECT_EQ(outcome.err, "[sync] failed: " + cut + "\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status.find("secret-token-77"), std::string::npos);
  EXPECT_EQ(outcome.err.find("secret-token-77"), std::string::npos);
}

TEST(DoSync, ShortFailureTextStaysWhole) {
  // An empty base fails while the request is built, and the short error text is kept whole.
  test::use_api("");
  auto state = test::make_state("ann");
  const auto outcome = run_sync(*state);
  EXPECT_EQ(outcome.status, "failed (builder error)");
  EXPECT_EQ(outcome.err, "[sync] failed: builder error\n");
}

TEST(DoSync, ReplyBodyIsNotWaitedFor) {
  test::StatsServer server;
  // The head comes at once; the body would come long after the sync's 10-second time-out.
  server.route("POST", "/api/v1/submit", {{"status", 201}, {"body", "late"}, {"body_delay", 60}});
  test::use_api(server.base_url());
  auto state = test::make_state("ann");
  EXPECT_EQ(run_sync(*state).status, "201 Created");
}

TEST(SyncReport, CarriesTheTimeAndTheTotalsOfItsOwnMoment) {
  test::TzScope tz("UTC0");
  set_clock_for_testing([] {
    return std::chrono::sys_days(std::chrono::year_month_day(
               std::chrono::year(2026), std::chrono::month(1), std::chrono::day(31))) +
           std::chrono::hours(14) + std::chrono::minutes(5) + std::chrono::seconds(7) +
           std::chrono::milliseconds(250);
  });
  auto state = test::make_state("ann", {"2026-01-31", 5, 6, 7});
  // The count is changed after the state was made: the report reads the totals at its own call, so
  // it shows 50 rather than 5.
  state->today.keypresses = 50;  // counted while the sync ran

  const SyncReport report = make_sync_report(*state, "201 Created");
  // Resetting the clock hook lets later tests use the real clock again.
  set_clock_for_testing({});

  // "at" is the local time with seconds, and the milliseconds are dropped.
  EXPECT_EQ(report, (SyncReport{"14:05:07", "201 Created", 50, 6, 7}));
  EXPECT_EQ(to_json(report),
            R"({"at":"14:05:07","status":"201 Created","keypresses":50,"clicks":6,"words":7})");
}

TEST(StartupSync, SyncsOnceAfterItsDelay) {
  test::StatsServer server;
  test::use_api(server.base_url());
  auto state = test::make_state("ann");
  CaptureStdout();
  // The thread gets its own copy of the shared pointer, and join waits through the delay and the
  // one sync.
  std::thread(startup_sync, state, std::chrono::milliseconds(20)).join();
  EXPECT_EQ(GetCapturedStdout(), "[sync] 2026-01-31 -> 201 Created\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(state.use_count(), 1);  // the thread has let go of the state
}

}  // namespace
}  // namespace pb
