#include "sync/update_check.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "engine/identity.h"
#include "engine/json_member.h"
#include "engine/utf8_text.h"
#include "sync/api_client.h"

namespace pb {
namespace {

constexpr std::string_view kVersionPath = "/api/v1/version";
constexpr int kVersionTimeoutSeconds = 6;

std::uint64_t leading_number(std::string_view part) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return 0;  // too large for 64 bits
    n = n * 10 + digit;
  }
  return n;
}

// A member that is missing or of another type reads as empty text.
std::string text_member(const Json& body, std::string_view key) {
  const auto* text = find_member_as<Json::string_t>(body, key);
  return text == nullptr ? std::string() : *text;
}

}  // namespace

Json to_json_value(const UpdateInfo& u) {
  Json j = Json::object();
  j["current"] = u.current;
  j["latest"] = u.latest;
  j["url"] = u.url;
  j["notes"] = u.notes;
  j["mandatory"] = u.mandatory;
  j["available"] = u.available;
  return j;
}

std::string to_json(const UpdateInfo& u) { return dump_compact(to_json_value(u)); }

VersionNumber parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  VersionNumber parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(leading_number(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool is_newer_version(const VersionNumber& latest, const VersionNumber& current) {
  const std::size_t n = std::max(latest.size(), current.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = i < latest.size() ? latest[i] : 0;
    const std::uint64_t b = i < current.size() ? current[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

UpdateInfo update_info_from(const Json& body) {
  UpdateInfo info;
  info.current = std::string(kProgramVersion);
  info.latest = text_member(body, "version");
  info.available = !info.latest.empty() &&
                   is_newer_version(parse_version(info.latest), parse_version(kProgramVersion));
  info.url = text_member(body, "url");
  info.notes = text_member(body, "notes");
  const auto* mandatory = find_member_as<Json::boolean_t>(body, "mandatory");
  info.mandatory = mandatory != nullptr && *mandatory;
  return info;
}

std::expected<UpdateInfo, std::string> query_update() {
  const auto reply =
      send_api_request(HttpMethod::Get, kVersionPath, std::nullopt, kVersionTimeoutSeconds,
                       [](std::uint16_t status) { return status >= 200 && status <= 299; });
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected("HTTP " + status_text(reply->status));
  }
  const auto body = read_json_body(*reply);
  if (!body) return std::unexpected(body.error());
  return update_info_from(*body);
}

void update_check_loop(const platform::AppHandle& app, UpdateLoopTiming timing) {
  std::this_thread::sleep_for(timing.first_delay);
  for (std::size_t done = 0;;) {
    if (const auto info = query_update(); info && info->available && app.emit) {
      (void)app.emit("update://available", to_json(*info));
    }
    if (timing.checks != 0 && ++done == timing.checks) return;
    std::this_thread::sleep_for(timing.interval);
  }
}

}  // namespace pb
