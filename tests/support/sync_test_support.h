#pragma once
// Shared set-up of the tests that talk to the statistics server: a config.json that points the
// client at a test server, and an AppState built directly.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/app_state.h"
#include "support/test_support.h"
#include "sync/api_config.h"

namespace pb::test {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Points the client at `base_url` with `token`, through a config.json as the program reads it.
inline void use_api(const std::string& base_url, const std::string& token = "test-token") {
  TempDir dir;
  nlohmann::json config = {{"api_base_url", base_url}, {"api_token", token}};
  write_file(dir.path() / "config.json", config.dump());
  load_api_config(dir.path().string());
}

inline std::shared_ptr<AppState> make_state(const std::string& username,
                                            const TodayStats& today = {"2026-01-31", 0, 0, 0},
                                            const KeyMap& keys = {}) {
  auto state = std::make_shared<AppState>();
  state->db_path = ":memory:";
  state->device_id = "0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b";
  state->today = today;
  state->key_counts = keys;
  state->key_counts_date = today.date;
  state->username = username;
  return state;
}

}  // namespace pb::test
