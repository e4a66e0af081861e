/*
 * Checks the SQLite store against real files in a temporary folder. It covers schema creation and
 * migration, settings, absolute upserts of day and key rows, and history limits. It also covers
 * readers that fall back to empty values and writes that fail whole while another connection holds
 * a lock. Rows that no store call would write are put in with test::sql, and the Store fixture
 * starts from a file that init_db has set up.
 */
#include "engine/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace pb {
namespace {

using test::sql;
using test::sql_text;

class Store : public ::testing::Test {
 protected:
  // init_db's result tests true on success and gives the error text through error() otherwise.
  void SetUp() override { ASSERT_TRUE(init_db(db)); }
  test::TempDir dir;
  std::string db = dir.file("stats.db");
};

TEST_F(Store, InitDbRunsAgainOnACurrentDatabase) {
  ASSERT_TRUE(save_day(db, {"2025-01-10", 1, 2, 3}));
  EXPECT_TRUE(init_db(db));  // its migration fails with a duplicate column, which is ignored
  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 1, 2, 3}));
}

TEST(StoreInit, MigrationAddsClicksToAnOldTable) {
  test::TempDir dir;
  const std::string db = dir.file("stats.db");
  // An older daily_stats with no clicks column and with words before updated_at; after the
  // migration the old row reads words 6 and clicks 0, so the columns are matched by name.
  sql(db,
      "CREATE TABLE daily_stats(date TEXT PRIMARY KEY, keypresses INTEGER NOT NULL DEFAULT 0, "
      "words INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);"
      "INSERT INTO daily_stats VALUES('2024-05-01', 40, 6, 'x');");
  ASSERT_TRUE(init_db(db));
  EXPECT_EQ(load_day(db, "2024-05-01"), (TodayStats{"2024-05-01", 40, 0, 6}));
  ASSERT_TRUE(save_day(db, {"2024-05-02", 1, 2, 3}));
  EXPECT_EQ(load_history(db, 7).front(), (TodayStats{"2024-05-02", 1, 2, 3}));
}

TEST(StoreInit, FailuresCarrySQLitesDescription) {
  test::TempDir dir;
  const std::string not_db = dir.file("stats.db");
  std::ofstream(not_db) << "this is not a database, just some text that is long enough\n";
  std::ofstream(dir.file("plain")) << "x";
  struct Case {
    std::string path;
    std::string error;
  };
  // The first three texts are SQLite's; the last two paths are refused before any file is opened,
  // which is why no invalid UTF-8 file exists afterwards. The NUL case uses the length
  // constructor, so the NUL stays in the path.
  const Case cases[] = {
      {not_db, "file is not a database"},
      {dir.file("plain") + "/stats.db", "unable to open database file"},
      {dir.file("no-such-folder") + "/stats.db", "unable to open database file"},
      {dir.file("bad\xff.db"), "database path is not valid UTF-8"},
      {dir.file(std::string("nul\0.db", 7)), "database path holds a NUL character"},
  };
  for (const auto& c : cases) {
    const auto r = init_db(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad\xff.db")));
}

TEST_F(Store, Settings) {
  EXPECT_EQ(get_setting(db, "username"), "");
  set_setting(db, "autostart", "0");
  // The second set replaces the value, and the count query confirms there is still one row.
  set_setting(db, "autostart", "1");
  EXPECT_EQ(get_setting(db, "autostart"), "1");
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM settings WHERE k='autostart'"), "1");
  set_setting(db, "username", "");
  EXPECT_EQ(sql_text(db, "SELECT typeof(v) || ':' || v FROM settings WHERE k='username'"), "text:");
  set_setting(db, "username", "x");
  set_setting(db, "username", std::string_view{});  // empty, without any characters behind it
  // A default string_view has a null data pointer, yet the value is still stored as empty TEXT,
  // not NULL.
  EXPECT_EQ(sql_text(db, "SELECT typeof(v) || ':' || v FROM settings WHERE k='username'"), "text:");
  sql(db, "INSERT INTO settings VALUES('device_id', x'3432')");
  EXPECT_EQ(get_setting(db, "device_id"), "");  // not TEXT
  // A key is bound, never spliced into the statement.
  set_setting(db, "x' OR '1'='1", "v");
  EXPECT_EQ(get_setting(db, "x' OR '1'='1"), "v");
  EXPECT_EQ(get_setting(db, "autostart"), "1");
}

// Saving replaces the counts rather than adding to them: 10, 2, 3 and then 4, 1, 0 leave 4, 1, 0
// in the one row.
TEST_F(Store, SaveDayIsAnAbsoluteUpsert) {
  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 0, 0, 0}));
  ASSERT_TRUE(save_day(db, {"2025-01-10", 10, 2, 3}));
  ASSERT_TRUE(save_day(db, {"2025-01-10", 4, 1, 0}));
  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 4, 1, 0}));
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM daily_stats"), "1");
}

TEST_F(Store, SaveDayStampsLocalTimeOfTheWrite) {
  using namespace std::chrono_literals;
  struct Case {
    const char* zone;
    Instant at;
    const char* want;
  };
  const Case cases[] = {
      {"Europe/Berlin", test::utc(2025, 3, 9, 13, 5, 7), "2025-03-09T14:05:07+01:00"},
      {"Europe/Berlin", test::utc(2025, 3, 9, 13, 5, 7, 250ms), "2025-03-09T14:05:07.250+01:00"},
      {"UTC", test::utc(2025, 3, 9, 13, 5, 7), "2025-03-09T13:05:07+00:00"},
  };
  // The same row is rewritten in each case, and updated_at takes the RFC 3339 form of the moment
  // of writing in the current zone.
  for (const auto& c : cases) {
    test::TzScope tz(c.zone);
    test::ClockScope clock(c.at);
    ASSERT_TRUE(save_day(db, {"2025-03-09", 1, 0, 0}));
    EXPECT_EQ(sql_text(db, "SELECT updated_at FROM daily_stats WHERE date='2025-03-09'"), c.want);
  }
}

// Neither path exists: empty.db was never created and none is no folder. Each reader answers with
// its empty value, and the zeros carry the date that was asked for.
TEST(StoreRead, DayOfAFileWithoutTablesOrUnopenableIsZero) {
  test::TempDir dir;
  const std::string db = dir.file("empty.db");
  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 0, 0, 0}));
  EXPECT_EQ(load_day(dir.file("none") + "/x.db", "2025-01-10"),
            (TodayStats{"2025-01-10", 0, 0, 0}));
  EXPECT_TRUE(load_keys(db, "2025-01-10").empty());
  EXPECT_TRUE(load_history(db, std::nullopt).empty());
  EXPECT_EQ(get_setting(db, "username"), "");
}

TEST_F(Store, StoredValuesOfTheWrongKind) {
  // Written by another tool: a negative count and values of other storage classes.
  sql(db,
      "INSERT INTO daily_stats VALUES('2025-01-01', -1, 0, 0, 't');"
      "INSERT INTO daily_stats VALUES('2025-01-02', 5, 1.5, 0, 't');"
      "INSERT INTO daily_stats VALUES('2025-01-03', 5, 1, 'two', 't');"
      "INSERT INTO daily_stats VALUES('2025-01-04', x'05', 1, 2, 't');"
      "INSERT INTO daily_stats VALUES('2025-01-06', 7, 8, 9, 't');"
      "INSERT INTO daily_stats VALUES(x'323032352d30312d3037', 1, 1, 1, 't');"
      "INSERT INTO daily_stats VALUES(CAST(x'323032352dff' AS TEXT), 1, 1, 1, 't');");
  // In load_day, a negative, real, text or blob count gives the all-zero day for that date.
  for (const char* day : {"2025-01-01", "2025-01-02", "2025-01-03", "2025-01-04"}) {
    EXPECT_EQ(load_day(db, day), (TodayStats{day, 0, 0, 0})) << day;
  }
  EXPECT_EQ(load_day(db, "2025-01-06"), (TodayStats{"2025-01-06", 7, 8, 9}));
  // History keeps only the rows with integer counts and a valid TEXT date, newest first; the
  // stored -1 comes back as the largest uint64_t.
  EXPECT_EQ(load_history(db, 90),
            (std::vector<TodayStats>{{"2025-01-06", 7, 8, 9},
                                     {"2025-01-01", 18446744073709551615ull, 0, 0}}));
}

TEST_F(Store, KeysRoundTripAndBadRowsAreSkipped) {
  const KeyMap keys = {{"A", 3}, {"\u2190", 1}, {"Max", 18446744073709551615ull}};
  ASSERT_TRUE(save_keys(db, "2025-01-10", keys));
  sql(db,
      "INSERT INTO daily_keys VALUES('2025-01-10', 'Neg', -1);"
      "INSERT INTO daily_keys VALUES('2025-01-10', 'Real', 2.5);"
      "INSERT INTO daily_keys VALUES('2025-01-10', 'Text', 'three');"
      "INSERT INTO daily_keys VALUES('2025-01-10', x'42', 4);"
      "INSERT INTO daily_keys VALUES('2025-01-10', CAST(x'41ff' AS TEXT), 5);"
      "INSERT INTO daily_keys VALUES('2025-01-11', 'B', 9);");
  // Of the raw rows only Neg comes back, its -1 read as the largest uint64_t; the real and text
  // counts, the blob and invalid UTF-8 labels and the other date's row are skipped.
  KeyMap want = keys;
  want["Neg"] = 18446744073709551615ull;
  EXPECT_EQ(load_keys(db, "2025-01-10"), want);
}

TEST_F(Store, SaveKeysWritesAbsoluteCountsAndKeepsOtherLabels) {
  ASSERT_TRUE(save_keys(db, "2025-01-10", {{"A", 1}, {"Esc", 2}}));
  // The second save overwrites A and adds Enter but leaves Esc, which it did not name.
  ASSERT_TRUE(save_keys(db, "2025-01-10", {{"A", 3}, {"Enter", 1}}));
  EXPECT_EQ(load_keys(db, "2025-01-10"), (KeyMap{{"A", 3}, {"Enter", 1}, {"Esc", 2}}));
  EXPECT_TRUE(load_keys(db, "2025-01-11").empty());
}

TEST(StoreWrite, SaveKeysWithAnEmptyMapTouchesNoFile) {
  test::TempDir dir;
  const std::string db = dir.file("stats.db");
  // An empty map returns success without creating the file; after init_db the same call changes
  // neither its time nor its size.
  ASSERT_TRUE(save_keys(db, "2025-01-10", {}));
  EXPECT_FALSE(std::filesystem::exists(db));

  ASSERT_TRUE(init_db(db));
  const auto before = std::filesystem::last_write_time(db);
  const auto size = std::filesystem::file_size(db);
  ASSERT_TRUE(save_keys(db, "2025-01-10", {}));
  EXPECT_EQ(std::filesystem::last_write_time(db), before);
  EXPECT_EQ(std::filesystem::file_size(db), size);
}

TEST_F(Store, HistoryIsNewestFirstAndClamped) {
  sql(db,
      "INSERT INTO daily_stats VALUES('2025-01-09', 1, 0, 0, 't');"
      "INSERT INTO daily_stats VALUES('2025-01-10', 2, 0, 0, 't');"
      "INSERT INTO daily_stats VALUES('2024-12-31', 3, 0, 0, 't');");
  EXPECT_EQ(load_history(db, 2),
            (std::vector<TodayStats>{{"2025-01-10", 2, 0, 0}, {"2025-01-09", 1, 0, 0}}));
  // Adds 120 days from 2020-01-02 on, so 123 rows exist and 90 below is a cap, not the row count.
  sql(db,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO daily_stats SELECT date('2020-01-01', '+' || i || ' days'), i, 0, 0, 't' "
      "FROM n;");
  struct Case {
    std::optional<std::int64_t> days;
    std::size_t rows;
  };
  // The days are clamped to 1 to 90 and nullopt means 14: 0, -5 and INT64_MIN give one row, and 91
  // and 1000 give 90.
  const Case cases[] = {{std::nullopt, 14}, {0, 1},   {-5, 1},    {7, 7},
                        {90, 90},           {91, 90}, {1000, 90}, {INT64_MIN, 1}};
  for (const auto& c : cases) {
    const auto rows = load_history(db, c.days);
    EXPECT_EQ(rows.size(), c.rows) << c.days.value_or(-999);
    EXPECT_TRUE(
        std::ranges::is_sorted(rows, [](const auto& a, const auto& b) { return a.date > b.date; }));
  }
}

// A second connection holding the write lock: writes wait the busy timeout, then are dropped
// whole; reads go on.
TEST_F(Store, WritesBlockedByAnotherWriterAreDroppedWhole) {
  ASSERT_TRUE(save_day(db, {"2025-01-10", 1, 1, 1}));
  ASSERT_TRUE(save_keys(db, "2025-01-10", {{"A", 1}}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  WriteResult day_written;
  WriteResult keys_written;
  std::thread days([&] { day_written = save_day(db, {"2025-01-10", 9, 9, 9}); });
  std::thread keys([&] { keys_written = save_keys(db, "2025-01-10", {{"A", 9}}); });
  // The held write lock does not block this read, which still sees 1, 1, 1.
  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 1, 1, 1}));
  days.join();
  keys.join();
  // Released only after both writers have returned, so each had to give up after its busy timeout.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(day_written);
  EXPECT_FALSE(keys_written);

  EXPECT_EQ(load_day(db, "2025-01-10"), (TodayStats{"2025-01-10", 1, 1, 1}));
  EXPECT_EQ(load_keys(db, "2025-01-10"), (KeyMap{{"A", 1}}));
}

// A reader holding its lock keeps the commit from finishing: the flush is rolled back whole.
TEST_F(Store, AFlushWhoseCommitFailsIsRolledBack) {
  ASSERT_TRUE(save_keys(db, "2025-01-10", {{"A", 1}}));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
  // The open read transaction keeps a shared lock that the writer's commit would have to wait for.
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM daily_keys;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  WriteResult keys_written;
  WriteResult day_written;
  std::thread keys([&] { keys_written = save_keys(db, "2025-01-10", {{"A", 7}, {"B", 7}}); });
  std::thread days([&] { day_written = save_day(db, {"2025-01-10", 7, 7, 7}); });
  keys.join();
  days.join();
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_FALSE(keys_written);
  EXPECT_FALSE(day_written);

  EXPECT_EQ(load_keys(db, "2025-01-10"), (KeyMap{{"A", 1}}));
  // The day save failed as well and left no row, not even one of zeros.
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM daily_stats"), "0");
  ASSERT_TRUE(
      save_keys(db, "2025-01-10", {{"A", 7}, {"B", 7}}));  // the next flush writes them again
  EXPECT_EQ(load_keys(db, "2025-01-10"), (KeyMap{{"A", 7}, {"B", 7}}));
}

}  // namespace
}  // namespace pb
