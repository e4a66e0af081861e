#pragma once
// The statistics store: the only code that touches the database. Every operation opens its own
// connection and closes it before it returns. Reads never fail towards the caller; writes
// report nothing; only `init_db` returns an error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace pb {

// Creates the file and the tables when missing and runs the migration; the error is SQLite's
// description of the failing open or schema statement.
std::expected<void, std::string> init_db(const std::string& db_path);

std::string get_setting(const std::string& db_path, std::string_view key);
void set_setting(const std::string& db_path, std::string_view key, std::string_view value);

TodayStats load_day(const std::string& db_path, std::string_view date);
void save_day(const std::string& db_path, const TodayStats& stats);

KeyMap load_keys(const std::string& db_path, std::string_view date);
void save_keys(const std::string& db_path, std::string_view date, const KeyMap& keys);

// Newest day first; `days` absent means 14, otherwise clamped to 1..90.
std::vector<TodayStats> load_history(const std::string& db_path, std::optional<std::int64_t> days);

}  // namespace pb
