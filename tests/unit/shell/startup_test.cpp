/*
 * Tests the startup path. resolve_data_paths picks the data folder from XDG_DATA_HOME, then HOME,
 * then the current folder. prepare_state creates that folder and the database, stores or reuses a
 * device id, and loads the stored day, the key counts and the username. The Startup fixture pins a
 * temporary folder, the Berlin time zone and a fixed clock, so the day prepare_state sees follows
 * from the clock. A database that cannot be prepared comes back as error text, and whatever stood
 * in its way is left untouched.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/store.h"
#include "support/test_support.h"

namespace pb {
namespace {

using test::EnvScope;

TEST(DataPaths, BaseFolderFallsBackInOrder) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string dir;
  };
  // An empty variable counts as unset and falls through to the next source. With no HOME either,
  // the path is relative to the current folder.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/Pressborne"},
      {"", "/home/u", "/home/u/.local/share/Pressborne"},
      {std::nullopt, "/home/u", "/home/u/.local/share/Pressborne"},
      {std::nullopt, std::nullopt, "./Pressborne"},
      {"", "", "./Pressborne"},
  };
  for (const auto& c : cases) {
    EnvScope xdg("XDG_DATA_HOME", c.xdg);
    EnvScope home("HOME", c.home);
    const DataPaths p = resolve_data_paths();
    EXPECT_EQ(p.data_dir, c.dir);
    EXPECT_EQ(p.db_path, c.dir + "/stats.db");
  }
}

class Startup : public ::testing::Test {
 protected:
  DataPaths paths() {
    // The EnvScope lives only inside paths(), so XDG_DATA_HOME is set just while the paths are
    // resolved. The returned paths point under the temporary folder.
    EnvScope xdg("XDG_DATA_HOME", dir.file("data"));
    return resolve_data_paths();
  }
  test::TempDir dir;
  // 13:00 UTC is 14:00 in Berlin on the same calendar day, so the day prepare_state loads carries
  // the clock's UTC date.
  test::TzScope tz{"Europe/Berlin"};
  test::ClockScope clock{test::utc(2025, 3, 9, 13, 0, 0)};
};

TEST_F(Startup, FirstStartCreatesEverything) {
  const DataPaths p = paths();
  auto state = prepare_state(p);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("data") + "/Pressborne"));
  EXPECT_TRUE(std::filesystem::is_regular_file(p.db_path));
  const AppState& s = **state;
  EXPECT_EQ(s.db_path, p.db_path);
  // The pattern is a random version-4 UUID in lower-case hex: the 4 fixes the version and [89ab]
  // the variant.
  EXPECT_TRUE(std::regex_match(
      s.device_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << s.device_id;
  // The new id is stored as a setting, which is how the next start finds it again.
  EXPECT_EQ(get_setting(p.db_path, "device_id"), s.device_id);
  EXPECT_EQ(s.today, (TodayStats{"2025-03-09", 0, 0, 0}));
  EXPECT_TRUE(s.key_counts.empty());
  EXPECT_EQ(s.key_counts_date, "2025-03-09");
  EXPECT_EQ(s.username, "");
}

TEST_F(Startup, LaterStartContinuesTheStoredDay) {
  const DataPaths p = paths();
  auto first = prepare_state(p);
  ASSERT_TRUE(first);
  ASSERT_TRUE(save_day(p.db_path, {"2025-03-09", 12, 3, 2}));
  ASSERT_TRUE(save_keys(p.db_path, "2025-03-09", {{"A", 7}}));
  set_setting(p.db_path, "username", "x");  // used as stored, even when too short for a name
  auto second = prepare_state(p);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->device_id, (*first)->device_id);
  EXPECT_EQ((*second)->today, (TodayStats{"2025-03-09", 12, 3, 2}));
  EXPECT_EQ((*second)->key_counts, (KeyMap{{"A", 7}}));
  EXPECT_EQ((*second)->username, "x");

  // An empty stored id counts as missing, so a fresh 36-character id is made and stored.
  set_setting(p.db_path, "device_id", "");
  auto third = prepare_state(p);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->device_id.size(), 36u);
  EXPECT_NE((*third)->device_id, (*first)->device_id);
  EXPECT_EQ(get_setting(p.db_path, "device_id"), (*third)->device_id);
}

TEST_F(Startup, AStartAcrossMidnightSettlesAtTheFirstDayCheck) {
  const DataPaths p = paths();
  std::filesystem::create_directories(p.data_dir);
  ASSERT_TRUE(init_db(p.db_path));
  ASSERT_TRUE(save_day(p.db_path, {"2025-03-09", 50, 5, 5}));
  ASSERT_TRUE(save_day(p.db_path, {"2025-03-10", 3, 0, 0}));
  ASSERT_TRUE(save_keys(p.db_path, "2025-03-10", {{"A", 3}}));
  // The first reading of the day is the old day's last instant, every later one the new day.
  std::atomic<int> readings{0};
  // The clock is read through a counter. The first reading, 22:59:59.999 UTC, is the last instant
  // of the stored old day in Berlin (UTC+1), and every later reading is the following midnight.
  // prepare_state therefore loads the old day's totals but the new day's key map.
  set_clock_for_testing([&] {
    return readings++ == 0 ? test::utc(2025, 3, 9, 22, 59, 59, std::chrono::milliseconds(999))
                           : test::utc(2025, 3, 9, 23, 0, 0);
  });
  auto state = prepare_state(p);
  ASSERT_TRUE(state);
  AppState& s = **state;
  EXPECT_EQ(s.today, (TodayStats{"2025-03-09", 50, 5, 5}));
  EXPECT_EQ(s.key_counts_date, "2025-03-10");
  s.key_counts["A"] += 1;  // a press counted in between goes to the new day's map

  // Taking the TodayLock reads the clock again and sees the new day. It switches today to the new
  // day's stored totals and keeps the key map already in memory: 3 stored plus the 1 press counted
  // in between makes 4.
  const TodayLock held(s);
  EXPECT_TRUE(held.started_new_day());
  EXPECT_EQ(s.today, (TodayStats{"2025-03-10", 3, 0, 0}));
  EXPECT_EQ(s.key_counts, (KeyMap{{"A", 4}}));
  // No keys end up under the old day, because the map in memory already belonged to the new day.
  EXPECT_TRUE(load_keys(p.db_path, "2025-03-09").empty());
}

TEST_F(Startup, DatabaseThatCannotBePreparedFailsWithItsError) {
  // The text is not empty, so the file cannot pass as a fresh, empty database.
  const std::string junk = "not a database at all, only text, but more than a few bytes\n";
  struct Case {
    const char* what;
    std::function<void(const DataPaths&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"stats.db is not a database",
       [&](const DataPaths& p) {
         std::filesystem::create_directories(p.data_dir);
         std::ofstream(p.db_path) << junk;
       },
       "db init failed: file is not a database"},
      {"a file stands where the data folder belongs",
       [&](const DataPaths& p) {
         std::filesystem::create_directories(std::filesystem::path(p.data_dir).parent_path());
         std::ofstream(p.data_dir) << junk;
       },
       "db init failed: unable to open database file"},
      {"the base lies under a regular file",
       [&](const DataPaths&) { std::ofstream(dir.file("data")) << junk; },
       "db init failed: unable to open database file"},
  };
  for (const auto& c : cases) {
    // Each case starts with no base folder, so junk left by the previous case cannot get in the
    // way.
    std::filesystem::remove_all(dir.file("data"));
    const DataPaths p = paths();
    c.arrange(p);
    auto state = prepare_state(p);
    ASSERT_FALSE(state) << c.what;
    EXPECT_EQ(state.error(), c.error) << c.what;
    // Nothing else is written: whatever stood in the way is left as it was.
    for (const auto& f : {p.db_path, p.data_dir, dir.file("data")}) {
      if (std::filesystem::is_regular_file(f)) {
        std::ifstream in(f);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), junk) << c.what << ": " << f;
      }
    }
  }
}

}  // namespace
}  // namespace pb
