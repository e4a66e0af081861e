#pragma once
// Exchanges with the statistics server: one request, one reply, a fresh client each time.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json_forms.h"
#include "platform/http_client.h"

namespace pb {

using platform::HttpMethod;

struct ApiReply {
  std::uint16_t status = 0;
  std::string body;
  bool body_complete = true;  // false when the body was wanted but could not be read whole
};

// Whether the caller is going to read the body of a reply with this status; only such bodies
// are fetched, within the exchange's deadline.
using BodyWanted = std::function<bool(std::uint16_t status)>;

// The request address is the configured base address followed by `path`. Every request carries
// "authorization: Bearer <token>"; a body goes out as compact JSON with
// "content-type: application/json". The error is the exchange's error text.
std::expected<ApiReply, std::string> send_api_request(HttpMethod method, std::string_view path,
                                                      const std::optional<Json>& body,
                                                      int timeout_seconds,
                                                      const BodyWanted& body_wanted = {});

// The reply's body as one JSON value, or "error decoding response body".
std::expected<Json, std::string> read_json_body(const ApiReply& reply);

// The reason phrase of a status code, "<unknown status code>" for a code without one.
std::string_view reason_phrase(std::uint16_t status);
// The status code, a blank and its reason phrase: "404 Not Found".
std::string status_text(std::uint16_t status);
// What the user is told about an exchange that gave no reply.
std::string error_text(const platform::HttpFailure& failure);

// Why a leaderboard name was not reserved. A server message that reads "network", "taken" or
// "username_taken" stands for the outcome of that name, as if the client had found it itself.
enum class RegistrationFailure {
  Network,  // no reply came: the name can still be kept and reserved later
  Taken,    // the server refused the name as one that belongs to someone else
  Refused,  // any other refusal; `text` says what the server said
};

struct RegistrationError {
  RegistrationFailure kind = RegistrationFailure::Refused;
  // For `Refused`: the server's own message when its reply carries one (possibly empty), else
  // "HTTP " and the status text. Empty for the other kinds.
  std::string text;
  bool operator==(const RegistrationError&) const = default;
};

// Reserves a leaderboard name.
std::expected<void, RegistrationError> register_username(std::string_view username,
                                                         std::string_view device_id);

}  // namespace pb
