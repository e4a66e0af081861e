// Outcomes of a name registration against a real server.
#include <gtest/gtest.h>

#include "support/stats_server.h"
#include "support/sync_test_support.h"
#include "sync/api_client.h"

namespace pb {
namespace {

// One table row. what labels the trace, reply is the route description the test server answers
// with (status, body or mode), and error is the expected failure.
struct RegisterCase {
  const char* what;
  nlohmann::json reply;
  std::optional<RegistrationError> error;  // nullopt: success
};

// Network and Taken carry empty text. Comparing against them therefore requires register_username
// to leave text empty for those kinds.
const RegistrationError kNetwork{RegistrationFailure::Network, ""};
const RegistrationError kTaken{RegistrationFailure::Taken, ""};

// A refusal keeps a message. This is the server's string error when there is one; otherwise it is
// an "HTTP <code> <reason>" line.
RegistrationError refused(std::string text) {
  return {RegistrationFailure::Refused, std::move(text)};
}

// Any 2xx succeeds whatever the body, and 409 is Taken whatever the body. On 400, a string error
// member is used as is. The exceptions are "username_taken" and "taken", which map to Taken, and
// "network", which maps to Network. The match is case-sensitive, so "Taken" stays a refusal. A
// numeric error, an array body or a missing member falls back to the status line. 599 shows
// unknown codes get "<unknown status code>". A closed connection counts as Network.
TEST(RegisterUsername, OutcomesByReply) {
  const RegisterCase cases[] = {
      {"201", {{"status", 201}}, std::nullopt},
      {"200 with a body", {{"status", 200}, {"body", R"({"error":"ignored"})"}}, std::nullopt},
      {"299", {{"status", 299}}, std::nullopt},
      {"409 whatever its body", {{"status", 409}, {"body", R"({"error":"x"})"}}, kTaken},
      {"400 error string",
       {{"status", 400}, {"body", R"({"error":"name too rude"})"}},
       refused("name too rude")},
      {"400 error number",
       {{"status", 400}, {"body", R"({"error":5})"}},
       refused("HTTP 400 Bad Request")},
      {"400 error empty", {{"status", 400}, {"body", R"({"error":""})"}}, refused("")},
      {"400 username_taken", {{"status", 400}, {"body", R"({"error":"username_taken"})"}}, kTaken},
      {"400 taken", {{"status", 400}, {"body", R"({"error":"taken"})"}}, kTaken},
      {"400 Taken is another message",
       {{"status", 400}, {"body", R"({"error":"Taken"})"}},
       refused("Taken")},
      {"400 network", {{"status", 400}, {"body", R"({"error":"network"})"}}, kNetwork},
      {"400 array",
       {{"status", 400}, {"body", R"([{"error":"x"}])"}},
       refused("HTTP 400 Bad Request")},
      {"400 no error member",
       {{"status", 400}, {"body", R"({"message":"x"})"}},
       refused("HTTP 400 Bad Request")},
      {"500 html",
       {{"status", 500}, {"body", "<html><body>oops</body></html>"}},
       refused("HTTP 500 Internal Server Error")},
      {"503 empty", {{"status", 503}}, refused("HTTP 503 Service Unavailable")},
      {"422", {{"status", 422}}, refused("HTTP 422 Unprocessable Entity")},
      {"599", {{"status", 599}}, refused("HTTP 599 <unknown status code>")},
      {"302 without location", {{"status", 302}}, refused("HTTP 302 Found")},
      {"connection closed", {{"mode", "close"}}, kNetwork},
  };
  // One server serves every row. Each row routes the register path again before its call, so the
  // rows run in table order.
  test::StatsServer server;
  test::use_api(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.route("POST", "/api/v1/register", c.reply);
    const auto result = register_username("ann", "dev-1");
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // On an unexpected failure, the streamed text shows which refusal came back.
      EXPECT_TRUE(result.has_value()) << result.error().text;
    }
  }
}

TEST(RegisterUsername, UnreachableServerIsNetwork) {
  // Nothing listens on an unused port, so the connection fails. It must map to Network with empty
  // text.
  test::use_api("http://127.0.0.1:" + std::to_string(test::unused_port()));
  EXPECT_EQ(register_username("ann", "dev-1").error(), kNetwork);
}

// The hanging route forces the client's time-out. One recorded request shows the call is not
// retried.
TEST(RegisterUsername, ServerThatNeverAnswersIsNetworkAfterTheTimeOut) {
  test::StatsServer server;
  server.route("POST", "/api/v1/register", {{"mode", "hang"}});
  test::use_api(server.base_url());
  EXPECT_EQ(register_username("ann", "dev-1").error(), kNetwork);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace pb
