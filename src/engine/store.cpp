#include "engine/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/local_time.h"
#include "engine/store_sql.h"
#include "engine/utf8_text.h"

namespace pb {

namespace {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

std::expected<Db, std::string> open_db(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected("database path holds a NUL character");
  }
  if (!is_valid_utf8(path)) return std::unexpected("database path is not valid UTF-8");
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(db ? std::string(sqlite3_errmsg(db.get())) : sqlite3_errstr(rc));
  }
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db.get())));
  }
  return db;
}

Stmt prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  return Stmt(st);
}

bool bind_text(sqlite3_stmt* st, int index, std::string_view text) {
  // SQLite binds a null pointer as NULL, which the NOT NULL columns refuse; an empty view may
  // carry one, and it still means empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  return sqlite3_bind_text64(st, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}

bool bind_count(sqlite3_stmt* st, int index, std::uint64_t count) {
  // Same 64 bits: counts past INT64_MAX come back negative and wrap again when read.
  return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(count)) == SQLITE_OK;
}

// Runs a statement without parameters or rows; true on success.
bool exec(sqlite3* db, std::string_view sql) {
  Stmt st = prepare(db, sql);
  return st && sqlite3_step(st.get()) == SQLITE_DONE;
}

// Unknown when the schema cannot be read: then nothing claims that the table went away.
bool lacks_table(sqlite3* db, std::string_view table) {
  Stmt st = prepare(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!st || !bind_text(st.get(), 1, table)) return false;
  return sqlite3_step(st.get()) == SQLITE_DONE;
}

// The last failure on `db`, by a write to `table`. The statements are fixed texts that prepare
// on the schema `init_db` makes, so a plain SQL error while the table is missing means the
// schema went away (the file was deleted or emptied and the open made it anew); a write refused
// because the open file has been unlinked means the file itself went away. Everything else
// (full disk, read-only file, a lock held too long) is left as it is.
bool unreadable_code(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

WriteError write_error(sqlite3* db, std::string_view table) {
  WriteError error{false, false, sqlite3_errmsg(db)};
  const int code = sqlite3_extended_errcode(db);
  error.schema_lost =
      code == SQLITE_READONLY_DBMOVED || (code == SQLITE_ERROR && lacks_table(db, table));
  error.unreadable = unreadable_code(code);
  return error;
}

std::optional<std::string> column_utf8(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  const int n = sqlite3_column_bytes(st, col);
  std::string text = p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A count as stored: any INTEGER, its 64 bits taken as unsigned.
std::optional<std::uint64_t> column_wrapped(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::uint64_t>(sqlite3_column_int64(st, col));
}

// A day total: only an INTEGER of zero or more.
std::optional<std::uint64_t> column_nonnegative(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 v = sqlite3_column_int64(st, col);
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<void, std::string> init_db(const std::string& db_path) {
  auto db = open_db(db_path);
  if (!db) return std::unexpected(db.error());
  const std::string schema(sql::kSchema);
  if (sqlite3_exec(db->get(), schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db->get())));
  }
  // Fails with a duplicate column on every database made by the script above; that is expected.
  exec(db->get(), sql::kAddClicks);
  return {};
}

bool is_unreadable(const std::string& db_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(db_path, ec)) return false;
  auto db = open_db(db_path);
  if (!db) return false;
  Stmt st = prepare(db->get(), "SELECT count(*) FROM sqlite_master");
  if (st && sqlite3_step(st.get()) == SQLITE_ROW) return false;
  return unreadable_code(sqlite3_extended_errcode(db->get()));
}

std::expected<std::string, std::string> move_aside(const std::string& db_path,
                                                   std::string_view stamp) {
  namespace fs = std::filesystem;
  const std::string base = db_path + ".unreadable-" + std::string(stamp);
  std::string aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec) || fs::exists(aside + "-journal", ec); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  fs::rename(db_path, aside, ec);
  if (ec) return std::unexpected(ec.message());
  // A journal left beside the new file would be played back into it at its first open.
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    if (fs::exists(db_path + companion, ec)) fs::rename(db_path + companion, aside + companion, ec);
  }
  return aside;
}

std::string get_setting(const std::string& db_path, std::string_view key) {
  auto db = open_db(db_path);
  if (!db) return {};
  Stmt st = prepare(db->get(), sql::kGetSetting);
  if (!st || !bind_text(st.get(), 1, key)) return {};
  if (sqlite3_step(st.get()) != SQLITE_ROW) return {};
  if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  const int n = sqlite3_column_bytes(st.get(), 0);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

void set_setting(const std::string& db_path, std::string_view key, std::string_view value) {
  auto db = open_db(db_path);
  if (!db) return;
  Stmt st = prepare(db->get(), sql::kSetSetting);
  if (!st || !bind_text(st.get(), 1, key) || !bind_text(st.get(), 2, value)) return;
  sqlite3_step(st.get());
}

TodayStats load_day(const std::string& db_path, std::string_view date) {
  TodayStats zero{std::string(date), 0, 0, 0};
  auto db = open_db(db_path);
  if (!db) return zero;
  Stmt st = prepare(db->get(), sql::kLoadDay);
  if (!st || !bind_text(st.get(), 1, date)) return zero;
  if (sqlite3_step(st.get()) != SQLITE_ROW) return zero;
  const auto keypresses = column_nonnegative(st.get(), 0);
  const auto clicks = column_nonnegative(st.get(), 1);
  const auto words = column_nonnegative(st.get(), 2);
  if (!keypresses || !clicks || !words) return zero;
  return TodayStats{std::string(date), *keypresses, *clicks, *words};
}

WriteResult save_day(const std::string& db_path, const TodayStats& stats) {
  auto db = open_db(db_path);
  if (!db) return std::unexpected(WriteError{false, false, db.error()});
  sqlite3* h = db->get();
  const std::string updated_at = rfc3339_local_now();  // the moment of the write, once open
  Stmt st = prepare(h, sql::kSaveDay);
  if (!st || !bind_text(st.get(), 1, stats.date) || !bind_count(st.get(), 2, stats.keypresses) ||
      !bind_count(st.get(), 3, stats.clicks) || !bind_count(st.get(), 4, stats.words) ||
      !bind_text(st.get(), 5, updated_at) || sqlite3_step(st.get()) != SQLITE_DONE) {
    return std::unexpected(write_error(h, "daily_stats"));
  }
  return {};
}

KeyMap load_keys(const std::string& db_path, std::string_view date) {
  KeyMap keys;
  auto db = open_db(db_path);
  if (!db) return keys;
  Stmt st = prepare(db->get(), sql::kLoadKeys);
  if (!st || !bind_text(st.get(), 1, date)) return keys;
  while (sqlite3_step(st.get()) == SQLITE_ROW) {
    auto label = column_utf8(st.get(), 0);
    const auto count = column_wrapped(st.get(), 1);
    if (!label || !count) continue;
    keys.insert_or_assign(std::move(*label), *count);
  }
  return keys;
}

WriteResult save_keys(const std::string& db_path, std::string_view date, const KeyMap& keys) {
  if (keys.empty()) return {};  // not even the file is touched
  auto db = open_db(db_path);
  if (!db) return std::unexpected(WriteError{false, false, db.error()});
  sqlite3* h = db->get();
  if (!exec(h, "BEGIN DEFERRED")) return std::unexpected(write_error(h, "daily_keys"));
  std::optional<WriteError> first;
  if (Stmt st = prepare(h, sql::kSaveKey)) {
    for (const auto& [label, count] : keys) {
      // A failing entry is dropped; the next flush writes its absolute count again.
      if (!bind_text(st.get(), 1, date) || !bind_text(st.get(), 2, label) ||
          !bind_count(st.get(), 3, count) || sqlite3_step(st.get()) != SQLITE_DONE) {
        if (!first) first = write_error(h, "daily_keys");
      }
      sqlite3_reset(st.get());
      sqlite3_clear_bindings(st.get());
    }
  } else {
    first = write_error(h, "daily_keys");
  }
  if (!exec(h, "COMMIT") && !first) first = write_error(h, "daily_keys");
  if (!sqlite3_get_autocommit(h)) exec(h, "ROLLBACK");
  if (first) return std::unexpected(std::move(*first));
  return {};
}

std::vector<TodayStats> load_history(const std::string& db_path, std::optional<std::int64_t> days) {
  const std::int64_t limit = days ? std::clamp<std::int64_t>(*days, 1, 90) : 14;
  std::vector<TodayStats> rows;
  auto db = open_db(db_path);
  if (!db) return rows;
  Stmt st = prepare(db->get(), sql::kLoadHistory);
  if (!st || sqlite3_bind_int64(st.get(), 1, limit) != SQLITE_OK) return rows;
  while (sqlite3_step(st.get()) == SQLITE_ROW) {
    auto date = column_utf8(st.get(), 0);
    const auto keypresses = column_wrapped(st.get(), 1);
    const auto clicks = column_wrapped(st.get(), 2);
    const auto words = column_wrapped(st.get(), 3);
    if (!date || !keypresses || !clicks || !words) continue;
    rows.push_back(TodayStats{std::move(*date), *keypresses, *clicks, *words});
  }
  return rows;
}

}  // namespace pb
