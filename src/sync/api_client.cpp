#include "sync/api_client.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "sync/api_config.h"

namespace pb {
namespace {

constexpr std::string_view kRegisterPath = "/api/v1/register";
constexpr int kRegisterTimeoutSeconds = 8;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The server's words for the two outcomes the client also finds by itself are taken at their
// exact bytes; any other message is shown to the user as it came.
RegistrationError refusal_from_message(std::string message) {
  if (message == "network") return {RegistrationFailure::Network, {}};
  if (message == "taken" || message == "username_taken") return {RegistrationFailure::Taken, {}};
  return {RegistrationFailure::Refused, std::move(message)};
}

struct ReasonPhrase {
  std::uint16_t status;
  std::string_view phrase;
};

// In ascending status order, for the lookup's bisection.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(std::ranges::is_sorted(kReasonPhrases, {}, &ReasonPhrase::status));

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
  const auto* row = std::ranges::lower_bound(kReasonPhrases, status, {}, &ReasonPhrase::status);
  if (row == std::end(kReasonPhrases) || row->status != status) return "<unknown status code>";
  return row->phrase;
}

std::string status_text(std::uint16_t status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string error_text(const platform::HttpFailure& failure) {
  using Kind = platform::HttpFailure::Kind;
  switch (failure.kind) {
    case Kind::Builder:
      return "builder error";
    case Kind::Send:
      return "error sending request for url (" + failure.url + ")";
    case Kind::Redirect:
      return "error following redirect for url (" + failure.url + ")";
  }
  return "builder error";
}

std::expected<ApiReply, std::string> send_api_request(HttpMethod method, std::string_view path,
                                                      const std::optional<Json>& body,
                                                      int timeout_seconds,
                                                      const BodyWanted& body_wanted) {
  platform::HttpRequest request;
  request.method = method;
  request.url = unmasked_api_base_url();
  request.url += path;
  request.timeout_seconds = timeout_seconds;
  request.wants_body = body_wanted;

  std::string token = unmasked_api_token();
  request.headers.push_back({"authorization", "Bearer " + token});
  wipe(token);
  if (body) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = dump_compact(*body);
  }

  auto result = platform::http_exchange(request);
  wipe(request.headers.front().value);
  wipe(request.url);
  if (!result) return std::unexpected(error_text(result.error()));
  return ApiReply{result->status, std::move(result->body), result->body_complete};
}

std::expected<Json, std::string> read_json_body(const ApiReply& reply) {
  const auto failure = std::unexpected(std::string("error decoding response body"));
  if (!reply.body_complete) return failure;
  Json value = Json::parse(reply.body, nullptr, false);
  if (value.is_discarded()) return failure;
  return value;
}

std::expected<void, RegistrationError> register_username(std::string_view username,
                                                         std::string_view device_id) {
  Json body = Json::object();
  body["device_id"] = std::string(device_id);
  body["username"] = std::string(username);

  // Only a refusal other than "taken" can carry a message worth reading.
  const auto reply =
      send_api_request(HttpMethod::Post, kRegisterPath, body, kRegisterTimeoutSeconds,
                       [](std::uint16_t status) { return !is_success(status) && status != 409; });
  if (!reply) return std::unexpected(RegistrationError{RegistrationFailure::Network, {}});
  if (is_success(reply->status)) return {};
  if (reply->status == 409)
    return std::unexpected(RegistrationError{RegistrationFailure::Taken, {}});

  if (const auto value = read_json_body(*reply); value && value->is_object()) {
    if (const auto it = value->find("error"); it != value->end() && it->is_string()) {
      return std::unexpected(refusal_from_message(it->get<std::string>()));
    }
  }
  return std::unexpected(
      RegistrationError{RegistrationFailure::Refused, "HTTP " + status_text(reply->status)});
}

}  // namespace pb
