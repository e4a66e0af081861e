#pragma once
// Asking the statistics server for the newest version of the program.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json_forms.h"
#include "platform/app_handle.h"

namespace pb {

struct UpdateInfo {
  std::string current;
  std::string latest;  // the server's `version` exactly as received, or empty
  std::string url;
  std::string notes;
  bool mandatory = false;  // passed on only; nothing here acts on it
  bool available = false;
  bool operator==(const UpdateInfo&) const = default;
};

Json to_json_value(const UpdateInfo& u);
std::string to_json(const UpdateInfo& u);

// Parts in text order, never empty: each part is the number of its leading ASCII digits, 0 when
// it has none or the number does not fit 64 bits; the text is trimmed and loses its leading
// lower-case "v"s first.
using VersionNumber = std::vector<std::uint64_t>;
VersionNumber parse_version(std::string_view text);

// True when `latest` is greater at the first part that differs, missing parts counting as 0.
bool is_newer_version(const VersionNumber& latest, const VersionNumber& current);

// The `UpdateInfo` that a version reply's JSON value describes.
UpdateInfo update_info_from(const Json& body);

// Asks "/api/v1/version" (6 s at most). The error is the exchange's error text, "HTTP " and the
// status text for a reply outside 2xx, or "error decoding response body".
std::expected<UpdateInfo, std::string> query_update();

struct UpdateLoopTiming {
  std::chrono::milliseconds first_delay = std::chrono::seconds(15);
  std::chrono::milliseconds interval = std::chrono::seconds(3600);  // after the end of a check
  std::size_t checks = 0;  // 0: for the life of the process
};

// Body of the update-check thread: emits "update://available" with the `UpdateInfo` after every
// check that finds a newer version; everything else passes silently.
void update_check_loop(const platform::AppHandle& app, UpdateLoopTiming timing = {});

}  // namespace pb
