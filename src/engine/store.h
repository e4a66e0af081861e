#pragma once
// The statistics store: the only code that touches the database. Every operation opens its own
// connection and closes it before it returns. Reads never fail towards the caller; the writes
// of the counts say why they failed, and what follows from that is their caller's business;
// only `init_db` returns an error besides.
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

// Why a write of the counts did not reach the file.
struct WriteError {
  // The file has lost the table the write needs, or was unlinked after it was opened: it was
  // deleted, emptied or replaced since start-up, and `init_db` makes it whole again.
  bool schema_lost = false;
  // The file is there but holds no database SQLite can read: overwritten or damaged.
  bool unreadable = false;
  std::string text;  // SQLite's description of the failure
};
using WriteResult = std::expected<void, WriteError>;

// Whether the file at `db_path` is there but cannot be read as a database (the test behind
// `WriteError::unreadable`, asked again before anything is done about it).
bool is_unreadable(const std::string& db_path);

// Renames the file at `db_path`, with its journal files, to
// "<db_path>.unreadable-<stamp>" in the same folder, with "-2", "-3" … added should that name be
// taken: nothing is ever overwritten or removed. Gives the new name, or why the rename failed.
std::expected<std::string, std::string> move_aside(const std::string& db_path,
                                                   std::string_view stamp);

std::string get_setting(const std::string& db_path, std::string_view key);
void set_setting(const std::string& db_path, std::string_view key, std::string_view value);

TodayStats load_day(const std::string& db_path, std::string_view date);
WriteResult save_day(const std::string& db_path, const TodayStats& stats);

KeyMap load_keys(const std::string& db_path, std::string_view date);
// A failing entry is skipped and the others go on; a commit that fails is rolled back whole.
// The result is the first failure. An empty map touches no file and succeeds.
WriteResult save_keys(const std::string& db_path, std::string_view date, const KeyMap& keys);

// Newest day first; `days` absent means 14, otherwise clamped to 1..90.
std::vector<TodayStats> load_history(const std::string& db_path, std::optional<std::int64_t> days);

}  // namespace pb
