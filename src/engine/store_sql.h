#pragma once
// The store's SQL texts. Other tools (the store benchmark) run the very same statements, so they
// live here rather than inside store.cpp. Whitespace is part of the text.
#include <string_view>

namespace pb::sql {

inline constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS daily_stats(\n"
    "            date TEXT PRIMARY KEY,\n"
    "            keypresses INTEGER NOT NULL DEFAULT 0,\n"
    "            clicks INTEGER NOT NULL DEFAULT 0,\n"
    "            words INTEGER NOT NULL DEFAULT 0,\n"
    "            updated_at TEXT NOT NULL\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS daily_keys(\n"
    "            date TEXT NOT NULL,\n"
    "            key TEXT NOT NULL,\n"
    "            count INTEGER NOT NULL DEFAULT 0,\n"
    "            PRIMARY KEY(date, key)\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS settings(\n"
    "            k TEXT PRIMARY KEY, v TEXT NOT NULL\n"
    "        );";

// Databases made before mouse clicks were counted lack the column.
inline constexpr std::string_view kAddClicks =
    "ALTER TABLE daily_stats ADD COLUMN clicks INTEGER NOT NULL DEFAULT 0";

inline constexpr std::string_view kGetSetting = "SELECT v FROM settings WHERE k=?1";
inline constexpr std::string_view kSetSetting =
    "INSERT INTO settings(k,v) VALUES(?1,?2) ON CONFLICT(k) DO UPDATE SET v=excluded.v";

inline constexpr std::string_view kLoadDay =
    "SELECT keypresses, clicks, words FROM daily_stats WHERE date=?1";
inline constexpr std::string_view kSaveDay =
    "INSERT INTO daily_stats(date, keypresses, clicks, words, updated_at)\n"
    "             VALUES(?1,?2,?3,?4,?5)\n"
    "             ON CONFLICT(date) DO UPDATE SET keypresses=excluded.keypresses, "
    "clicks=excluded.clicks, words=excluded.words, updated_at=excluded.updated_at";

inline constexpr std::string_view kLoadKeys = "SELECT key, count FROM daily_keys WHERE date=?1";
inline constexpr std::string_view kSaveKey =
    "INSERT INTO daily_keys(date, key, count) VALUES(?1,?2,?3)\n"
    "                     ON CONFLICT(date, key) DO UPDATE SET count=excluded.count";

inline constexpr std::string_view kLoadHistory =
    "SELECT date, keypresses, clicks, words FROM daily_stats ORDER BY date DESC LIMIT ?1";

}  // namespace pb::sql
