// The wire form of requests, as the stand-in server received them.
#include "sync/api_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/stats_server.h"
#include "support/sync_test_support.h"
#include "sync/update_check.h"

namespace pb {
namespace {

using test::StatsServer;

// The vector is taken by value and returned sorted, so header lists compare without regard to
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

TEST(ApiWire, RegistrationGoesOutAsCompactJsonWithLowerCaseHeaders) {
  StatsServer server;
  test::use_api(server.base_url(), "tok-123");

  // The name holds a quote, a backslash, an "n", a blank and a two-byte UTF-8 character. In the
  // body the quote and the backslash are each escaped with a backslash, and the UTF-8 bytes go out
  // as they are.
  ASSERT_TRUE(register_username("a\"n\\n \xc3\xa4", "dev-1").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.request_line, "POST /api/v1/register HTTP/1.1");
  // The keys come out as device_id then username, with no blanks between tokens.
  EXPECT_EQ(r.body, "{\"device_id\":\"dev-1\",\"username\":\"a\\\"n\\\\n \xc3\xa4\"}");
  // Apart from Host, every header name is lower case. content-length is the byte count of the
  // body.
  const std::vector<std::string> expected = {
      "Host: 127.0.0.1:" + std::to_string(server.port),
      "accept: */*",
      "authorization: Bearer tok-123",
      "content-type: application/json",
      "content-length: " + std::to_string(r.body.size()),
  };
  EXPECT_EQ(sorted(r.headers), sorted(expected));
}

TEST(ApiWire, VersionQueryIsAPlainGetWithTheToken) {
  StatsServer server;
  test::use_api(server.base_url(), "");

  ASSERT_TRUE(query_update().has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /api/v1/version HTTP/1.1");
  // An empty token still goes out, as "Bearer " with nothing after it.
  const std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port),
                                             "accept: */*", "authorization: Bearer "};
  EXPECT_EQ(sorted(requests[0].headers), sorted(expected));
  EXPECT_EQ(requests[0].body, "");
}

TEST(ApiWire, BaseAddressIsJoinedWithThePathAsItIs) {
  StatsServer server;
  // A trailing slash in the base is not trimmed, so joining it with the API path leaves a double
  // slash that the route must match.
  test::use_api(server.base_url() + "/stats/");
  server.route("GET", "/stats//api/v1/version", {{"status", 200}, {"body", "{}"}});

  ASSERT_TRUE(query_update().has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/stats//api/v1/version");
}

TEST(ApiWire, AddressOutsideAsciiGoesOutPercentEncoded) {
  StatsServer server;
  // Each non-ASCII UTF-8 byte in the base path goes out as an upper-case percent escape.
  test::use_api(server.base_url() + "/b\xc3\xa4se");
  server.route("GET", "/b%C3%A4se/api/v1/version", {{"status", 200}, {"body", "{}"}});

  ASSERT_TRUE(query_update().has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /b%C3%A4se/api/v1/version HTTP/1.1");
}

TEST(ApiWire, UnusableAddressOrTokenIsABuilderErrorAndSendsNothing) {
  StatsServer server;
  const std::string base = server.base_url();
  struct Case {
    std::string base_url;
    std::string token;
  };
  // Each case must fail before any connection is made: an empty or unparsable address, a non-HTTP
  // scheme, CR-LF or a blank in the address, and a token holding CR, LF or a NUL byte.
  const Case cases[] = {
      {"", "t"},
      {"not an address", "t"},
      {"ftp://127.0.0.1:" + std::to_string(server.port), "t"},
      {base + "\r\nx-injected: 1", "t"},
      {base + "/a b", "t"},
      {base, "t\r\nx-injected: 1"},
      {base, "t\nx"},
      {base, std::string("t\0x", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.base_url) + " / " + testing::PrintToString(c.token));
    test::use_api(c.base_url, c.token);
    const auto result = query_update();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "builder error");
    // register_username fails on the same setting too, reported as a Network failure.
    EXPECT_EQ(register_username("ann", "dev").error().kind, RegistrationFailure::Network);
  }
  // Checked once after all cases: no request reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiWire, UnreachableServerNamesTheNormalisedAddress) {
  // Nothing listens on this port, so every request fails to connect.
  const std::string port = std::to_string(test::unused_port());
  struct Case {
    std::string base_url;
    std::string shown;
  };
  // The address in the error text is normalised: the scheme and host are lower-cased, the scheme's
  // default port is dropped and non-ASCII bytes are percent-encoded. The case of the path stays,
  // and the API path is joined literally after whatever the base ends with, even a query.
  const Case cases[] = {
      {"HTTP://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/api/v1/version"},
      {"http://LocalHost:" + port + "/Base", "http://localhost:" + port + "/Base/api/v1/version"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1/x/api/v1/version"},
      {"https://127.0.0.1:443", "https://127.0.0.1/api/v1/version"},
      {"http://127.0.0.1:" + port + "/\xc3\xa4?q=\xe2\x82\xac",
       "http://127.0.0.1:" + port + "/%C3%A4?q=%E2%82%AC/api/v1/version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    test::use_api(c.base_url, "secret-token-9");
    const auto result = query_update();
    ASSERT_FALSE(result.has_value());
    // This exact match also shows that the token does not appear in the error text.
    EXPECT_EQ(result.error(), "error sending request for url (" + c.shown + ")");
  }
}

TEST(ApiWire, ConnectionClosedWithoutAReplyIsASendError) {
  StatsServer server;
  // With mode "close" the server drops the connection without writing a reply.
  server.route("GET", "/api/v1/version", {{"mode", "close"}});
  test::use_api(server.base_url());
  EXPECT_EQ(query_update().error(),
            "error sending request for url (" + server.base_url() + "/api/v1/version)");
}

TEST(ApiWire, TenRedirectsAreFollowedAndAnEleventhFails) {
  StatsServer server;
  test::use_api(server.base_url());
  // The version path redirects to /r/1 and each /r/i redirects to /r/i+1, so the reply from /r/10
  // is the eleventh redirect.
  server.route("GET", "/api/v1/version", {{"status", 302}, {"headers", {{"location", "/r/1"}}}});
  for (int i = 1; i <= 10; ++i) {
    server.route("GET", "/r/" + std::to_string(i),
                 {{"status", 302}, {"headers", {{"location", "/r/" + std::to_string(i + 1)}}}});
  }
  server.route("GET", "/r/11", {{"status", 200}, {"body", R"({"version":"0.3.0"})"}});

  // 11 redirects: the request to /r/10 answers with the 11th.
  auto result = query_update();
  ASSERT_FALSE(result.has_value());
  // The error names the URL whose reply was one redirect too many. /r/11 is never asked for, so
  // the server sees the version path plus /r/1 to /r/10.
  EXPECT_EQ(result.error(), "error following redirect for url (" + server.base_url() + "/r/10)");
  EXPECT_EQ(server.requests().size(), 11u);

  // 10 redirects: /r/10 answers itself.
  server.command({{"op", "clear"}});
  // Now /r/10 answers with 200, which leaves ten redirects, within the limit. The 11 requests
  // counted are this run's own, since the clear emptied the record.
  server.route("GET", "/r/10", {{"status", 200}, {"body", R"({"version":"0.3.0"})"}});
  result = query_update();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->latest, "0.3.0");
  EXPECT_EQ(server.requests().size(), 11u);
}

// True when any recorded header line starts with the lower-case "authorization:", as the client
// writes it.
bool has_authorization(const test::RecordedRequest& r) {
  return std::ranges::any_of(r.headers,
                             [](const std::string& h) { return h.starts_with("authorization:"); });
}

TEST(ApiWire, RedirectToAnotherPortGoesWithoutTheToken) {
  StatsServer first;
  StatsServer second;
  test::use_api(first.base_url(), "tok");
  first.route("GET", "/api/v1/version", {{"status", 307}, {"headers", {{"location", "/same"}}}});
  // This second redirect is an absolute URL on the other server, so it changes the port and with
  // it the origin.
  first.route("GET", "/same",
              {{"status", 307}, {"headers", {{"location", second.base_url() + "/other"}}}});
  second.route("GET", "/other", {{"status", 200}, {"body", "{}"}});

  ASSERT_TRUE(query_update().has_value());

  const auto at_first = first.requests();
  ASSERT_EQ(at_first.size(), 2u);
  EXPECT_TRUE(has_authorization(at_first[0]));
  EXPECT_TRUE(has_authorization(at_first[1]));  // same host and port: still the same origin
  const auto at_second = second.requests();
  ASSERT_EQ(at_second.size(), 1u);
  EXPECT_EQ(at_second[0].target, "/other");
  // After crossing to another port, the request goes without the authorization header.
  EXPECT_FALSE(has_authorization(at_second[0]));
}

TEST(ApiWire, SeeOtherTurnsAPostIntoAGetAndTemporaryRedirectRepeatsIt) {
  StatsServer server;
  test::use_api(server.base_url());
  // A 307 repeats the POST with its body at /a. A 303 then turns it into a GET with no body and no
  // content-type. The 201 at /b counts as success.
  server.route("POST", "/api/v1/register", {{"status", 307}, {"headers", {{"location", "/a"}}}});
  server.route("POST", "/a", {{"status", 303}, {"headers", {{"location", "/b"}}}});
  server.route("GET", "/b", {{"status", 201}});

  ASSERT_TRUE(register_username("ann", "dev").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].request_line, "POST /a HTTP/1.1");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].request_line, "GET /b HTTP/1.1");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_FALSE(std::ranges::any_of(
      requests[2].headers, [](const std::string& h) { return h.starts_with("content-type:"); }));
}

TEST(ApiWire, UpperCaseHttpProxyVariableIsHonoured) {
  StatsServer proxy;
  // The lower-case and catch-all proxy variables and both no-proxy lists are cleared, so only
  // HTTP_PROXY can route the request.
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
  test::use_api("http://stats.example.invalid");
  // Through a proxy the request line carries the absolute URL, so the proxy's route is keyed by
  // the full URL. A .invalid host never resolves, so a success can only have come through the
  // proxy.
  proxy.route("GET", "http://stats.example.invalid/api/v1/version",
              {{"status", 200}, {"body", "{}"}});

  const auto result = query_update();
  // The environment is process-wide, so the variable is removed at once and later tests do not go
  // through the proxy.
  unsetenv("HTTP_PROXY");

  ASSERT_TRUE(result.has_value()) << result.error();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET http://stats.example.invalid/api/v1/version HTTP/1.1");
}

TEST(StatusText, ReasonPhrasesAsListed) {
  // Codes with no listed phrase, such as 299, 599, 0 and 65535, give the number followed by
  // "<unknown status code>".
  const std::pair<std::uint16_t, const char*> cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {207, "207 Multi-Status"},
      {299, "299 <unknown status code>"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {511, "511 Network Authentication Required"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {65535, "65535 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

}  // namespace
}  // namespace pb
