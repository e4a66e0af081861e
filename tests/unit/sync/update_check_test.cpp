// Version numbers, their comparison, and the version query against a real server.
#include "sync/update_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "engine/identity.h"
#include "support/stats_server.h"
#include "support/sync_test_support.h"

namespace pb {
namespace {

// Each dot-separated part becomes its leading digits, or 0 when it has none. Empty parts also
// count, so "1..2" and "1.2." give three parts. Surrounding whitespace, including the listed
// Unicode spaces, and any run of v or V before the first part are skipped.
TEST(ParseVersion, PartsByLeadingDigits) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // For example, "3-beta.12rc1.rc1" splits into "3-beta", "12rc1" and "rc1", giving 3, 12 and 0.
  // "1. 2.+3" gives 1, 0, 0 because the space and the plus stop the digits at once.
  // "18446744073709551615" is the largest uint64 and is kept; one more overflows, and that part
  // becomes 0.
  const std::pair<const char*, VersionNumber> cases[] = {
      {"0.2.0", {0, 2, 0}},
      {"vv1.2", {1, 2}},
      {"V0.3.0", {0, 3, 0}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"", {0}},
      {"3-beta.12rc1.rc1", {3, 12, 0}},
      {"0.2.0-beta", {0, 2, 0}},
      {" \t0.3.0\n ", {0, 3, 0}},
      {"\xc2\xa0\xe3\x80\x80v0.4\xe2\x80\xa8", {0, 4}},  // no-break, ideographic, line separator
      {"1. 2.+3", {1, 0, 0}},
      {"18446744073709551615.1", {kMax, 1}},
      {"18446744073709551616.1", {0, 1}},
      {"99999999999999999999.5", {0, 5}},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(parse_version(text), number) << testing::PrintToString(text);
  }
}

TEST(ParseVersion, NewerThanTheRunningVersion) {
  const std::pair<const char*, bool> cases[] = {
      {"0.2", false}, {"0.2.0.0", false}, {"0.1.99", false}, {"0.10.0", true},  {"0.2.1", true},
      {"v0.3", true}, {"1", true},        {"0.2.0.1", true}, {"V1.0.0", false},
  };
  for (const auto& [text, newer] : cases) {
    EXPECT_EQ(is_newer_version(parse_version(text), parse_version(kProgramVersion)), newer) << text;
  }
}

// Rows list current, latest, url, notes, mandatory and available. latest is the raw version text,
// untrimmed and with any prefix. Members of the wrong JSON type read as empty or false; for
// example, mandatory "true" as a string gives false. A body that is not an object still succeeds
// with every field empty.
TEST(QueryUpdate, ReadsTheVersionBody) {
  struct Case {
    std::string body;
    UpdateInfo info;
  };
  const Case cases[] = {
      {R"({"version":"v0.2.1","url":"https://dl.example/p.tar","notes":"n","mandatory":true})",
       {"0.2.0", "v0.2.1", "https://dl.example/p.tar", "n", true, true}},
      {R"({"version":" 0.3.0 ","extra":1})", {"0.2.0", " 0.3.0 ", "", "", false, true}},
      {R"({"version":"V0.3.0"})", {"0.2.0", "V0.3.0", "", "", false, true}},
      {R"({"version":"V1.0.0"})", {"0.2.0", "V1.0.0", "", "", false, false}},
      {R"({"version":"0.2.0-beta"})", {"0.2.0", "0.2.0-beta", "", "", false, false}},
      {R"({"version":"","url":"https://x"})", {"0.2.0", "", "https://x", "", false, false}},
      {R"({"version":0.3,"url":7,"notes":null})", {"0.2.0", "", "", "", false, false}},
      {R"({"version":"99999999999999999999.0"})",
       {"0.2.0", "99999999999999999999.0", "", "", false, false}},
      {R"({"version":"1.0","mandatory":"true"})", {"0.2.0", "1.0", "", "", false, true}},
      {R"([{"version":"9.0"}])", {"0.2.0", "", "", "", false, false}},
      {R"("9.0")", {"0.2.0", "", "", "", false, false}},
  };
  test::StatsServer server;
  test::use_api(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.route("GET", "/api/v1/version", {{"status", 200}, {"body", c.body}});
    const auto result = query_update();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.info);
  }
}

// A 2xx reply with no body, a truncated body or trailing text gives the decode error, and so does
// 204. Every other status gives its status line whatever the body, including 404 with a valid
// version and 304.
TEST(QueryUpdate, FailuresByReply) {
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"status", 200}}, "error decoding response body"},
      {{{"status", 204}}, "error decoding response body"},
      {{{"status", 200}, {"body", R"({"version":"1.0")"}}, "error decoding response body"},
      {{{"status", 200}, {"body", R"({"version":"1.0"} x)"}}, "error decoding response body"},
      {{{"status", 404}, {"body", R"({"version":"9.9"})"}}, "HTTP 404 Not Found"},
      {{{"status", 500}}, "HTTP 500 Internal Server Error"},
      {{{"status", 304}}, "HTTP 304 Not Modified"},
  };
  test::StatsServer server;
  test::use_api(server.base_url());
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply.dump());
    server.route("GET", "/api/v1/version", reply);
    const auto result = query_update();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), error);
  }
}

// The reply starts in time, but the delayed body outlasts the client's time-out. This surfaces as
// a decode error, not as a network one.
TEST(QueryUpdate, BodyThatOutlastsTheTimeOutCannotBeDecoded) {
  test::StatsServer server;
  server.route("GET", "/api/v1/version",
               {{"status", 200}, {"body", R"({"version":"9.0"})"}, {"body_delay", 60}});
  test::use_api(server.base_url());
  EXPECT_EQ(query_update().error(), "error decoding response body");
}

// Fields follow UpdateInfo's declaration order, booleans are unquoted, and quotes inside url are
// escaped.
TEST(UpdateInfoJson, FieldsInOrder) {
  EXPECT_EQ(to_json(UpdateInfo{"0.2.0", "0.3.0", "https://x/\"y\"", "", true, true}),
            R"({"current":"0.2.0","latest":"0.3.0","url":"https://x/\"y\"","notes":"",)"
            R"("mandatory":true,"available":true})");
}

// emit is called from the loop's thread, so events are guarded by the mutex.
struct Emitted {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
};

// The lambda holds emitted by reference, so the Emitted must outlive every copy of the handle. The
// tests ensure this by joining the thread while it is still in scope.
platform::AppHandle recording_app(Emitted& emitted) {
  platform::AppHandle app;
  app.emit = [&emitted](std::string_view event, std::string_view payload) -> platform::Status {
    std::lock_guard lock(emitted.m);
    emitted.events.emplace_back(event, payload);
    return {};
  };
  return app;
}

TEST(UpdateCheckLoop, AnnouncesOnlyAnAvailableUpdateAfterEveryCheck) {
  // Both waits are 1 ms. With the count at 2, the test expects the loop to make two checks and
  // then return, which is what lets join() finish.
  const UpdateLoopTiming fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), 2};
  test::StatsServer server;
  test::use_api(server.base_url());

  Emitted emitted;
  server.route("GET", "/api/v1/version",
               {{"status", 200}, {"body", R"({"version":"0.3.0","url":"https://dl"})"}});
  // After join() the loop has finished, so events are read below without the lock.
  std::thread(update_check_loop, recording_app(emitted), fast).join();
  const std::pair<std::string, std::string> announcement = {
      "update://available", R"({"current":"0.2.0","latest":"0.3.0","url":"https://dl","notes":"",)"
                            R"("mandatory":false,"available":true})"};
  EXPECT_EQ(emitted.events, (std::vector{announcement, announcement}));
  EXPECT_EQ(server.requests().size(), 2u);

  for (const nlohmann::json& reply :
       {nlohmann::json{{"status", 200}, {"body", R"({"version":"0.2.0"})"}},
        nlohmann::json{{"status", 500}}}) {
    // clear empties the recorded requests, since the count of 2 below must cover only this pass.
    server.command({{"op", "clear"}});
    server.route("GET", "/api/v1/version", reply);
    Emitted silent;
    std::thread(update_check_loop, recording_app(silent), fast).join();
    // An up-to-date version and a server error both stay silent. Yet each pass still makes two
    // requests, so a failed check does not end the loop early.
    EXPECT_TRUE(silent.events.empty()) << reply.dump();
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

}  // namespace
}  // namespace pb
