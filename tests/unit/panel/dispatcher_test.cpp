// The command dispatcher as the shell drives it: names, arguments, replies, and the two
// commands that wait on a real statistics server.
#include "panel/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/json_forms.h"
#include "engine/store.h"
#include "support/command_answer.h"
#include "support/stats_server.h"
#include "support/sync_test_support.h"
#include "support/wait_until.h"

namespace pb {
namespace {

// Builds a platform::Invocation whose resolve and reject both feed one shared test::Answer, hands
// it to invoke_handler and returns without waiting. If handled is given, it receives whether the
// dispatcher claimed the name. Both callbacks hold the Answer by shared_ptr, so it outlives this
// frame when a handler answers later from another thread.
std::shared_ptr<test::Answer> invoke(const CommandContext& ctx, const std::string& name,
                                     const std::string& args, bool* handled = nullptr) {
  auto answer = std::make_shared<test::Answer>();
  platform::Invocation call{
      .name = name,
      .args_json = args,
      .resolve = [answer](std::string json) { answer->take(true, std::move(json)); },
      .reject = [answer](std::string error) { answer->take(false, std::move(error)); },
  };
  bool h = invoke_handler(ctx, std::move(call));
  if (handled) *handled = h;
  return answer;
}

// Calls and waits; the answer must come exactly once.
std::shared_ptr<test::Answer> call(const CommandContext& ctx, const std::string& name,
                                   const std::string& args = "{}") {
  bool handled = false;
  auto answer = invoke(ctx, name, args, &handled);
  EXPECT_TRUE(handled) << name;
  EXPECT_TRUE(answer->wait()) << name << " was not answered";
  return answer;
}

// Records each autostart call in order as "enable", "disable" or "query", and holds the switch
// state the query callback reports; it starts enabled.
struct RecordingAutostart {
  std::vector<std::string> calls;
  bool enabled = true;
};

// Gives every test a fresh database in a temporary directory, a fixed device id, and an AppState
// and autostart recorder shared with the CommandContext. Tests can therefore set state before a
// call and inspect the same objects afterwards.
struct Fixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<RecordingAutostart> autostart = std::make_shared<RecordingAutostart>();
  CommandContext ctx;

  Fixture() {
    state->db_path = dir.file("stats.db");
    state->device_id = "0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b";
    EXPECT_TRUE(init_db(state->db_path).has_value());
    ctx.state = state;
    // The lambdas capture a copy of the shared_ptr, not this, so they keep the recorder alive for
    // as long as ctx holds them.
    auto a = autostart;
    ctx.app.autostart_enable = [a]() -> platform::Status {
      a->calls.emplace_back("enable");
      a->enabled = true;
      return {};
    };
    ctx.app.autostart_disable = [a]() -> platform::Status {
      a->calls.emplace_back("disable");
      a->enabled = false;
      return {};
    };
    ctx.app.autostart_is_enabled = [a]() -> std::expected<bool, std::string> {
      a->calls.emplace_back("query");
      return a->enabled;
    };
  }
};

using Dispatcher = Fixture;

// Names are matched exactly. A different case, surrounding spaces, a prefix, an extension and
// names outside the set are all declined with handled false and no answer at all. The API points
// at a port with nothing listening, so a handler that ran by mistake could not reach a server.
TEST_F(Dispatcher, HandlesExactlyTheElevenNames) {
  test::use_api("http://127.0.0.1:" + std::to_string(test::unused_port()));
  for (const char* name : {"Get_today", "get_today ", " get_today", "", "get_todays", "get", "quit",
                           "plugin:event|listen"}) {
    bool handled = true;
    auto answer = invoke(ctx, name, "{}", &handled);
    EXPECT_FALSE(handled) << '"' << name << '"';
    EXPECT_EQ(answer->count, 0) << name;
  }
  bool handled = true;
  // This name is 10 bytes with a trailing NUL, so it equals "get_today" as a C string; it must
  // still be declined.
  invoke(ctx, std::string("get_today\0", 10), "{}", &handled);
  EXPECT_FALSE(handled);
}

TEST_F(Dispatcher, SynchronousRepliesAreCompactRecords) {
  // Zone and clock are pinned at 23:00 UTC, one hour before midnight, which makes
  // seconds_to_midnight 3600; the in-memory today matches the latest saved day.
  test::TzScope tz("UTC");
  test::ClockScope clock(test::utc(2026, 1, 31, 23, 0, 0));
  state->today = TodayStats{"2026-01-31", 12, 3, 2};
  state->key_counts = {{"A", 5}, {"Enter", 2}};
  state->key_counts_date = "2026-01-31";
  state->listening = true;
  EXPECT_TRUE(save_day(state->db_path, TodayStats{"2026-01-30", 7, 1, 0}));
  EXPECT_TRUE(save_day(state->db_path, TodayStats{"2026-01-31", 12, 3, 2}));

  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  };
  // Replies are compared byte for byte, so key order and the absence of spaces are part of the
  // result. Commands that take no arguments ignore extra or non-object ones. days 1 keeps only the
  // latest day, while days null returns both saved days, newest first. set_autostart with on false
  // answers false, the state the recorder reports afterwards.
  const Case cases[] = {
      {"get_today", R"({"ignored":1})",
       R"({"date":"2026-01-31","keypresses":12,"clicks":3,"words":2})"},
      {"get_status", "{}",
       R"({"listening":true,"date":"2026-01-31","seconds_to_midnight":3600,)"
       R"("device_id":"0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b"})"},
      {"get_settings", "[]",
       R"({"api_host":"leaderboard.pressborne.io","device_id":"0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b",)"
       R"("locked":true,"username":"","version":"0.2.0"})"},
      {"get_history", R"({"days":1})",
       R"([{"date":"2026-01-31","keypresses":12,"clicks":3,"words":2}])"},
      {"get_history", R"({"days":null})",
       R"([{"date":"2026-01-31","keypresses":12,"clicks":3,"words":2},)"
       R"({"date":"2026-01-30","keypresses":7,"clicks":1,"words":0}])"},
      {"get_top_keys", "{}", R"([{"key":"A","count":5},{"key":"Enter","count":2}])"},
      {"get_autostart", "{}", "true"},
      {"set_autostart", R"({"on":false})", "false"},
  };
  for (const auto& c : cases) {
    auto answer = call(ctx, c.name, c.args);
    EXPECT_TRUE(answer->resolved) << c.name << ": " << answer->text;
    EXPECT_EQ(answer->text, c.reply) << c.name;
    // These commands answer on the invoking thread, unlike sync_now, save_settings and
    // check_update below.
    EXPECT_EQ(answer->thread, std::this_thread::get_id()) << c.name << " left the calling thread";
    EXPECT_EQ(answer->count, 1) << c.name;
  }
  // set_autostart also stores the read-back state, here as "0".
  EXPECT_EQ(get_setting(state->db_path, "autostart"), "0");
}

// A refused argument must leave every piece of state alone: no autostart call, the stored
// autostart still "1", no username saved, and no request to the live stats server that
// save_settings would otherwise contact.
TEST_F(Dispatcher, RefusedArgumentsChangeNothing) {
  test::StatsServer server;
  test::use_api(server.base_url());
  // Seeded to "1" so that a refused set_autostart which still wrote would show up as a change.
  set_setting(state->db_path, "autostart", "1");
  struct Case {
    const char* name;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"get_history", R"({"days":7.5})", "days"},
      {"get_history", R"({"days":"7"})", "days"},
      {"set_autostart", R"({"on":1})", "on"},
      {"set_autostart", R"({"on":"true"})", "on"},
      {"set_autostart", R"({})", "on"},
      {"open_url", R"({"url":null})", "url"},
      {"open_url", R"({"url":["https://x"]})", "url"},
      {"save_settings", R"({})", "username"},
      {"save_settings", R"({"username":42})", "username"},
      {"save_settings", R"("ann")", "username"},
  };
  for (const auto& c : cases) {
    auto answer = call(ctx, c.name, c.args);
    EXPECT_FALSE(answer->resolved) << c.name << " " << c.args;
    EXPECT_NE(answer->text.find(std::string("`") + c.key + "`"), std::string::npos) << answer->text;
    EXPECT_NE(answer->text.find(std::string("`") + c.name + "`"), std::string::npos)
        << answer->text;
  }
  EXPECT_TRUE(autostart->calls.empty());
  EXPECT_EQ(get_setting(state->db_path, "autostart"), "1");
  EXPECT_EQ(get_setting(state->db_path, "username"), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Dispatcher, OpenUrlRefusesOtherSchemes) {
  // This refusal has a fixed text that names neither key nor command, unlike the argument refusals
  // above.
  auto answer = call(ctx, "open_url", R"({"url":""})");
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->text, "invalid update URL");
}

TEST_F(Dispatcher, OpenUrlAnswersNullOnceTheHandlerHasStarted) {
  // The stand-in opener first on PATH writes the arguments it was given to `log`.
  const std::string log = dir.file("opened");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  {
    // Each EnvScope restores its variable when this block ends, so the second block starts from
    // the original PATH before replacing it.
    test::EnvScope opener_path("PATH", std::string(PB_FIXTURES_DIR) + ":" + path);
    test::EnvScope opener_log("PB_XDG_OPEN_LOG", log);
    auto opened = call(ctx, "open_url", R"({"url":"http://"})");
    EXPECT_TRUE(opened->resolved) << opened->text;
    EXPECT_EQ(opened->text, "null");
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(log); }));
    std::ifstream in(log, std::ios::binary);
    // The expected log is the URL followed by one NUL byte, 8 bytes in all; the length constructor
    // keeps that NUL.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("http://\0", 8));
  }
  {
    test::TempDir empty;
    // With PATH pointing only at an empty directory, no opener can be found. Starting it fails,
    // and the command rejects with the system error text instead of resolving null.
    test::EnvScope no_opener("PATH", empty.path().string());
    auto unstartable = call(ctx, "open_url", R"({"url":"https://example.org"})");
    EXPECT_FALSE(unstartable->resolved);
    EXPECT_EQ(unstartable->text, "No such file or directory (os error 2)");
  }
}

// Without a username, sync_now still resolves with a report whose status says it was skipped and
// which carries today's counts, yet it sends no request. The substr check pins "at" as the first
// key.
TEST_F(Dispatcher, SyncNowWithoutANameSendsNothing) {
  test::StatsServer server;
  test::use_api(server.base_url());
  state->today = TodayStats{"2026-01-31", 4, 1, 0};
  auto answer = call(ctx, "sync_now");
  ASSERT_TRUE(answer->resolved);
  auto reply = Json::parse(answer->text);
  EXPECT_EQ(reply["status"], "skipped (no leaderboard name)");
  EXPECT_EQ(reply["keypresses"], 4);
  EXPECT_EQ(answer->text.substr(0, 7), R"({"at":")");
  EXPECT_TRUE(server.requests().empty());
}

// The exchange runs elsewhere: the handler returns to the shell's loop before the server has
// answered, and the answer is the same report the tick sends, given once from another thread.
TEST_F(Dispatcher, SyncNowAnswersLaterFromAnotherThread) {
  test::StatsServer server;
  test::use_api(server.base_url());
  // head_delay holds back the reply head, so the exchange is still open when invoke_handler
  // returns.
  server.route("POST", "/api/v1/submit", {{"status", 200}, {"head_delay", 3}});
  state->username = "ann";
  state->today = TodayStats{"2026-01-31", 4, 1, 0};
  bool handled = false;
  auto answer = invoke(ctx, "sync_now", "{}", &handled);
  EXPECT_TRUE(handled);
  {
    // The count is read under the Answer's mutex because the answering thread may write it at the
    // same time.
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->count, 0) << "answered before the handler returned: " << answer->text;
  }
  ASSERT_TRUE(answer->wait());
  EXPECT_TRUE(answer->resolved) << answer->text;
  EXPECT_NE(answer->thread, std::this_thread::get_id());
  // at is a wall-clock time of day in HH:MM:SS form, so it is matched by pattern, while the rest
  // of the report must match exactly.
  EXPECT_TRUE(std::regex_match(
      answer->text,
      std::regex(
          R"(\{"at":"[0-9]{2}:[0-9]{2}:[0-9]{2}","status":"200 OK","keypresses":4,"clicks":1,"words":0\})")))
      << answer->text;
  // One call makes exactly one submit request.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(answer->count, 1);
}

// what labels the case in the failure trace; typed is sent as the username argument, and reply is
// the exact answer text expected.
struct SaveCase {
  const char* what;
  nlohmann::json route;  // the registration reply; null: no server at all
  const char* typed;
  const char* reply;
  const char* stored;      // the name in memory and in the setting afterwards
  const char* registered;  // the name the server received; nullptr: no request
};

TEST_F(Dispatcher, SaveSettingsOutcomes) {
  // alpha24 is 24 two-byte characters, 48 bytes, which sits exactly on the 24-character limit
  // counted in characters; alpha25 adds one more and is refused before any request.
  const std::string alpha24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\xCE\xB1";
    return s;
  }();
  const std::string alpha25 = alpha24 + "\xCE\xB1";
  // The outcomes are chosen as follows. 201 saves and reserves the name. No server, or a 400 body
  // whose error is network, saves offline with a warning. 409 or a username_taken body reports a
  // taken name and stores nothing. Any other failure reports its message, even an empty one, or
  // the HTTP status text when there is no body. Names are trimmed of Unicode white space before
  // the 2 to 24 character check, and a name that fails it is never sent.
  const SaveCase cases[] = {
      {"reserved", {{"status", 201}}, "ann", R"({"ok":true})", "ann", "ann"},
      {"offline", nullptr, "bob",
       R"({"ok":true,"warning":"Saved offline — the name will be reserved on the next sync"})",
       "bob", nullptr},
      {"taken",
       {{"status", 409}},
       "cid",
       R"({"error":"That name already exists — pick another one","ok":false})",
       "",
       "cid"},
      {"taken in a 400 body",
       {{"status", 400}, {"body", R"({"error":"username_taken"})"}},
       "dee",
       R"({"error":"That name already exists — pick another one","ok":false})",
       "",
       "dee"},
      {"network in a body",
       {{"status", 400}, {"body", R"({"error":"network"})"}},
       "eve",
       R"({"ok":true,"warning":"Saved offline — the name will be reserved on the next sync"})",
       "eve",
       "eve"},
      {"empty message",
       {{"status", 400}, {"body", R"({"error":""})"}},
       "fay",
       R"({"error":"","ok":false})",
       "",
       "fay"},
      {"500 without a body",
       {{"status", 500}},
       "gus",
       R"({"error":"HTTP 500 Internal Server Error","ok":false})",
       "",
       "gus"},
      {"trimmed", {{"status", 201}}, "\xC2\xA0\t hal \xE3\x80\x80", R"({"ok":true})", "hal", "hal"},
      {"zero-width space stays",
       {{"status", 201}},
       "\xE2\x80\x8Bivy",
       R"({"ok":true})",
       "\xE2\x80\x8Bivy",
       "\xE2\x80\x8Bivy"},
      {"too short",
       {{"status", 201}},
       " j ",
       R"({"error":"Name must be 2–24 characters","ok":false})",
       "",
       nullptr},
      {"white space only",
       {{"status", 201}},
       "\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80",
       R"({"error":"Name must be 2–24 characters","ok":false})",
       "",
       nullptr},
      {"24 letters outside ASCII",
       {{"status", 201}},
       alpha24.c_str(),
       R"({"ok":true})",
       alpha24.c_str(),
       alpha24.c_str()},
      {"25 letters",
       {{"status", 201}},
       alpha25.c_str(),
       R"({"error":"Name must be 2–24 characters","ok":false})",
       "",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own database and an empty username, so a name saved by one case cannot
    // carry over into the next.
    test::TempDir d;
    state->db_path = d.file("stats.db");
    ASSERT_TRUE(init_db(state->db_path).has_value());
    state->username.clear();
    std::unique_ptr<test::StatsServer> server;
    // With nothing listening on the chosen port, save_settings takes the offline path.
    if (c.route.is_null()) {
      test::use_api("http://127.0.0.1:" + std::to_string(test::unused_port()));
    } else {
      server = std::make_unique<test::StatsServer>();
      server->route("POST", "/api/v1/register", c.route);
      test::use_api(server->base_url());
    }
    auto answer = call(ctx, "save_settings", Json{{"username", c.typed}}.dump());
    ASSERT_TRUE(answer->resolved) << answer->text;
    EXPECT_EQ(answer->text, c.reply);
    // This runs for every case, including names refused locally, so save_settings answers from
    // another thread even when it sends no request.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(state->username, c.stored);
    EXPECT_EQ(get_setting(state->db_path, "username"), c.stored);
    if (server) {
      auto requests = server->requests();
      if (c.registered == nullptr) {
        EXPECT_TRUE(requests.empty());
      } else {
        ASSERT_EQ(requests.size(), 1u);
        // The body carries the trimmed name rather than the typed one, as the "trimmed" case shows
        // with "hal".
        EXPECT_EQ(requests[0].body,
                  Json({{"device_id", state->device_id}, {"username", c.registered}}).dump());
      }
    }
  }
}

TEST_F(Dispatcher, CheckUpdateCallsAreAnsweredInTheOrderTheyFinish) {
  test::StatsServer server;
  test::use_api(server.base_url());
  server.route("GET", "/api/v1/version",
               {{"status", 200},
                // Long enough for the second check to finish first on a loaded machine, well
                // inside the check's own time-out.
                {"head_delay", 3.0},
                {"body", R"({"version":"0.3.0","url":"https://example.org/a","notes":"slow"})"}});
  // The slow call is only invoked here, not awaited, so the fast call below can start while this
  // one is still open.
  auto slow = invoke(ctx, "check_update", "{}");
  // Wait until the slow request has reached the server before the route changes.
  ASSERT_TRUE(test::wait_until([&] { return !server.requests().empty(); }));
  // The route changes only after the slow request has arrived, so only the second call sees the
  // fast reply.
  server.route("GET", "/api/v1/version", {{"status", 200}, {"body", R"({"version":"0.1.0"})"}});
  auto fast = call(ctx, "check_update");
  {
    // Still zero after the fast answer, so the slow call is answered only when its own exchange
    // ends.
    std::lock_guard lock(slow->mutex);
    EXPECT_EQ(slow->count, 0) << "the slow check held up the fast one";
  }
  // 0.1.0 is not newer than the current 0.2.0, so available is false; the url and notes missing
  // from the body come back as empty strings.
  EXPECT_EQ(fast->text, R"({"current":"0.2.0","latest":"0.1.0","url":"","notes":"",)"
                        R"("mandatory":false,"available":false})");
  ASSERT_TRUE(slow->wait());
  EXPECT_EQ(slow->text, R"({"current":"0.2.0","latest":"0.3.0","url":"https://example.org/a",)"
                        R"("notes":"slow","mandatory":false,"available":true})");

  // A non-success status rejects the call with the status line as text instead of resolving with a
  // report.
  server.route("GET", "/api/v1/version", {{"status", 404}});
  auto missing = call(ctx, "check_update");
  EXPECT_FALSE(missing->resolved);
  EXPECT_EQ(missing->text, "HTTP 404 Not Found");
}

}  // namespace
}  // namespace pb
