#include "shell/startup.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/local_time.h"
#include "engine/store.h"
#include "platform/data_dir.h"
#include "platform/random.h"

namespace pb {

namespace {

// RFC 9562 version 4: version nibble 4, variant bits 10, hyphenated lower-case hex.
std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  return text;
}

}  // namespace

DataPaths resolve_data_paths() {
  const std::filesystem::path base = platform::user_data_base().value_or(".");
  const std::filesystem::path dir = base / "Pressborne";
  return DataPaths{dir.string(), (dir / "stats.db").string()};
}

std::expected<SharedState, std::string> prepare_state(const DataPaths& paths) {
  // A failure here (a file in the way, no rights) shows as the database error just below.
  std::error_code ignored;
  std::filesystem::create_directories(paths.data_dir, ignored);

  if (auto ready = init_db(paths.db_path); !ready) {
    return std::unexpected("db init failed: " + ready.error());
  }

  std::string device_id = get_setting(paths.db_path, "device_id");
  if (device_id.empty()) {
    auto bytes = platform::random_16_bytes();
    if (!bytes) return std::unexpected("device id generation failed: " + bytes.error());
    device_id = uuid_v4_text(*bytes);
    // When this write fails the id holds for this run only.
    set_setting(paths.db_path, "device_id", device_id);
  }

  // The two day keys are taken separately; around midnight they can differ, and the first day
  // check afterwards settles it.
  TodayStats today = load_day(paths.db_path, today_date());
  const std::string keys_day = today_date();
  KeyMap keys = load_keys(paths.db_path, keys_day);
  std::string username = get_setting(paths.db_path, "username");
  std::string autostart = get_setting(paths.db_path, "autostart");

  auto state = std::make_shared<AppState>();
  state->db_path = paths.db_path;
  state->device_id = std::move(device_id);
  state->today = std::move(today);
  state->key_counts = std::move(keys);
  state->key_counts_date = keys_day;
  state->username = std::move(username);
  state->autostart = std::move(autostart);
  return state;
}

}  // namespace pb
