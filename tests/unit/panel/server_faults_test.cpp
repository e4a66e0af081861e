// The three commands that wait on the statistics server, against a real stand-in server that is
// too slow, answers with bytes that are no HTTP reply, or drops the connection: each command
// answers with the text the user is meant to see, and it answers at all. A command that never
// answered would leave the page's call pending for ever ("Syncing…" would never give way).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/store.h"
#include "panel/dispatcher.h"
#include "support/command_answer.h"
#include "support/stats_server.h"
#include "support/sync_test_support.h"

namespace pb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kOffline =
    R"({"ok":true,"warning":"Saved offline — the name will be reserved on the next sync"})";

struct Outcome {
  bool answered = false;
  bool resolved = false;
  std::string text;
  std::chrono::milliseconds took{};
};

// Invokes one command from a thread of its own, as the shell's main thread would, and waits for
// its answer until `deadline`. The deadline is a hang check, not a speed limit: it is the
// command's time-out plus a wide margin for a loaded machine.
Outcome run_command(const CommandContext& ctx, const std::string& name, const std::string& args,
                    std::chrono::seconds deadline) {
  auto answer = std::make_shared<test::Answer>();
  const auto start = Clock::now();
  std::thread caller([ctx, name, args, answer] {
    platform::Invocation call{
        .name = name,
        .args_json = args,
        .resolve = [answer](std::string json) { answer->take(true, std::move(json)); },
        .reject = [answer](std::string error) { answer->take(false, std::move(error)); },
    };
    invoke_handler(ctx, std::move(call));
  });
  Outcome out;
  {
    std::unique_lock lock(answer->mutex);
    out.answered = answer->cv.wait_for(lock, deadline, [&] { return answer->count > 0; });
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    out.resolved = answer->resolved;
    out.text = answer->text;
  }
  if (out.answered) {
    caller.join();
    // A second answer would reach a page that has already moved on.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->count, 1) << name << " answered more than once";
  } else {
    // The caller is stuck inside the command; it holds only copies and shared pointers, and the
    // process ends with this test.
    caller.detach();
  }
  std::printf("[ measured ] %s answered after %lld ms\n", name.c_str(),
              static_cast<long long>(out.took.count()));
  return out;
}

struct ServerFaults : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CommandContext ctx;
  test::StatsServer server;

  ServerFaults() {
    state->db_path = dir.file("stats.db");
    state->device_id = "0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b";
    state->today = TodayStats{"2026-01-31", 9, 2, 1};
    EXPECT_TRUE(init_db(state->db_path).has_value());
    ctx.state = state;
    test::use_api(server.base_url());
  }

  std::string send_error(const char* path) const {
    return "error sending request for url (" + server.base_url() + path + ")";
  }
  std::string stored_name() const {
    std::lock_guard lock(state->username_mutex);
    return state->username;
  }
};

// --- Slower than each time-out: register 8 s, submit 10 s, version 6 s. One test each, so that
// ctest runs the waits side by side.

TEST_F(ServerFaults, RegistrationSlowerThanItsTimeOutSavesTheNameOffline) {
  server.route("POST", "/api/v1/register", {{"status", 201}, {"head_delay", 60}});
  const auto out = run_command(ctx, "save_settings", R"({"username":"ann"})", 8s + 30s);
  ASSERT_TRUE(out.answered) << "save_settings did not answer";
  EXPECT_TRUE(out.resolved);
  EXPECT_EQ(out.text, kOffline);
  EXPECT_EQ(stored_name(), "ann");
  EXPECT_EQ(get_setting(state->db_path, "username"), "ann");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ServerFaults, RefusalWhoseMessageNeverArrivesGivesTheStatusText) {
  // The head says 400 at once; its body, which would carry the message, comes too late.
  server.route("POST", "/api/v1/register",
               {{"status", 400}, {"body", R"({"error":"late message"})"}, {"body_delay", 60}});
  const auto out = run_command(ctx, "save_settings", R"({"username":"bob"})", 8s + 30s);
  ASSERT_TRUE(out.answered) << "save_settings did not answer";
  EXPECT_EQ(out.text, R"({"error":"HTTP 400 Bad Request","ok":false})");
  EXPECT_EQ(stored_name(), "");
  EXPECT_EQ(get_setting(state->db_path, "username"), "");
}

TEST_F(ServerFaults, UploadSlowerThanItsTimeOutReportsTheSendError) {
  state->username = "ann";
  server.route("POST", "/api/v1/submit", {{"status", 201}, {"head_delay", 60}});
  const auto out = run_command(ctx, "sync_now", "{}", 10s + 30s);
  ASSERT_TRUE(out.answered) << "sync_now did not answer";
  ASSERT_TRUE(out.resolved) << out.text;
  const auto reply = Json::parse(out.text);
  EXPECT_EQ(reply["status"], "failed (" + send_error("/api/v1/submit") + ")");
  EXPECT_EQ(reply["keypresses"], 9);
  EXPECT_EQ(reply["clicks"], 2);
  EXPECT_EQ(reply["words"], 1);
}

TEST_F(ServerFaults, VersionQuerySlowerThanItsTimeOutFailsWithTheSendError) {
  server.route("GET", "/api/v1/version", {{"status", 200}, {"head_delay", 60}});
  const auto out = run_command(ctx, "check_update", "{}", 6s + 30s);
  ASSERT_TRUE(out.answered) << "check_update did not answer";
  EXPECT_FALSE(out.resolved);
  EXPECT_EQ(out.text, send_error("/api/v1/version"));
}

// --- Replies that are no HTTP reply, and connections dropped: fast, so one table for all.

// The stand-in server takes raw bytes as base64.
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kDigits[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kDigits[(buffer << (6 - bits)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

struct Fault {
  const char* what;
  Json reply;
};

TEST_F(ServerFaults, GarbageAndDroppedConnectionsBecomeTheFailureTexts) {
  const std::string binary("\x00\xff\x16\x03\x01\x02\x00\x01\x00\xfe\r\n\r\n", 14);
  const Fault faults[] = {
      {"closed without a word", {{"mode", "close"}}},
      {"binary bytes", {{"mode", "raw"}, {"body_b64", base64(binary)}}},
      {"text that is no reply", {{"mode", "raw"}, {"body", "hello there\r\n\r\n"}}},
      {"status line without a code", {{"mode", "raw"}, {"body", "HTTP/1.1 banana\r\n\r\n"}}},
      {"head cut off", {{"mode", "raw"}, {"body", "HTTP/1.1 200 OK\r\ncontent-length: 40\r\ncon"}}},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    for (const char* path : {"/api/v1/register", "/api/v1/submit"})
      server.route("POST", path, f.reply);
    server.route("GET", "/api/v1/version", f.reply);

    {
      std::lock_guard lock(state->username_mutex);
      state->username = "ann";
    }
    const auto save = run_command(ctx, "save_settings", R"({"username":"cid"})", 8s + 30s);
    ASSERT_TRUE(save.answered);
    EXPECT_EQ(save.text, kOffline);
    EXPECT_EQ(stored_name(), "cid");

    const auto sync = run_command(ctx, "sync_now", "{}", 10s + 30s);
    ASSERT_TRUE(sync.answered && sync.resolved) << sync.text;
    EXPECT_EQ(Json::parse(sync.text)["status"], "failed (" + send_error("/api/v1/submit") + ")");

    const auto check = run_command(ctx, "check_update", "{}", 6s + 30s);
    ASSERT_TRUE(check.answered);
    EXPECT_FALSE(check.resolved);
    EXPECT_EQ(check.text, send_error("/api/v1/version"));
  }
  // Every exchange reached the server: the texts come from its replies, not from a refusal.
  EXPECT_EQ(server.requests().size(), 3u * std::size(faults));
}

}  // namespace
}  // namespace pb
