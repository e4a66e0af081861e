#include "sync/api_client.h"

#include <utility>

#include "sync/api_config.h"

namespace pb {
namespace {

constexpr std::string_view kRegisterPath = "/api/v1/register";
constexpr int kRegisterTimeoutSeconds = 8;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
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

std::expected<void, std::string> register_username(std::string_view username,
                                                   std::string_view device_id) {
  Json body = Json::object();
  body["device_id"] = std::string(device_id);
  body["username"] = std::string(username);

  // Only a refusal other than "taken" can carry a message worth reading.
  const auto reply =
      send_api_request(HttpMethod::Post, kRegisterPath, body, kRegisterTimeoutSeconds,
                       [](std::uint16_t status) { return !is_success(status) && status != 409; });
  if (!reply) return std::unexpected(std::string("network"));
  if (is_success(reply->status)) return {};
  if (reply->status == 409) return std::unexpected(std::string("taken"));

  if (const auto value = read_json_body(*reply); value && value->is_object()) {
    if (const auto it = value->find("error"); it != value->end() && it->is_string()) {
      return std::unexpected(it->get<std::string>());
    }
  }
  return std::unexpected("HTTP " + status_text(reply->status));
}

}  // namespace pb
