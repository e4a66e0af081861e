// Writes of the day's counts that fail: a database file lost while the program runs gets the
// whole day back from memory, and failing writes are reported once when they start failing and
// once when they work again. Real SQLite files, the real input handler; the full disk and the
// read-only file system are a small tmpfs mounted for the test.
#include "engine/write_failures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.h"
#include "engine/input_handler.h"
#include "engine/local_time.h"
#include "engine/session_end.h"
#include "engine/store.h"
#include "engine/tick.h"
#include "support/test_support.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using platform::InputEvent;
using platform::InputKind;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint16_t kA = 0x41;
constexpr std::uint16_t kB = 0x42;
constexpr std::uint16_t kC = 0x43;
constexpr std::uint16_t kReturn = 0x0D;
constexpr char kDay[] = "2025-03-09";

// The lines this program's store reports, in order.
std::vector<std::string> store_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.starts_with("[store] ")) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The state start-up builds on a database at `db`, and the listener's handler on it.
struct Counting {
  explicit Counting(std::string db) {
    auto s = std::make_shared<AppState>();
    s->db_path = std::move(db);
    s->today = {kDay, 0, 0, 0};
    s->key_counts_date = kDay;
    handler.state = s;
  }
  AppState& state() { return *handler.state; }
  void tap(std::uint16_t vk) {
    on_input_event(handler, InputEvent{InputKind::KeyPress, vk});
    on_input_event(handler, InputEvent{InputKind::KeyRelease, vk});
  }
  void click() { on_input_event(handler, InputEvent{InputKind::ButtonPress, 0}); }
  TodayStats totals() {
    std::lock_guard lock(state().today_mutex);
    return state().today;
  }
  KeyMap keys() {
    std::lock_guard lock(state().key_counts_mutex);
    return state().key_counts;
  }
  // What a start now would read back.
  TodayStats stored_totals(const char* day = kDay) { return load_day(state().db_path, day); }
  KeyMap stored_keys(const char* day = kDay) { return load_keys(state().db_path, day); }

  InputHandlerState handler;
};

// A fresh database at noon of `kDay` and the state of a run that holds a device id and a
// leaderboard name: one case of a table.
struct NamedRun {
  test::TzScope tz{"UTC"};
  test::ClockScope clock{test::utc(2025, 3, 9, 12, 0, 0)};
  test::TempDir dir;
  std::string db = dir.file("stats.db");
  bool made = init_db(db).has_value();
  Counting c = named(db);

  static Counting named(const std::string& db) {
    Counting c{db};
    c.state().device_id = "0b5c6a3e-8d1f-4e2a-9c7b-3f4d5e6a7b8c";
    c.state().username = "Ada";
    return c;
  }
};

class WriteFailures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_db(db)); }
  test::TzScope tz{"UTC"};
  test::ClockScope clock{test::utc(2025, 3, 9, 12, 0, 0)};
  test::TempDir dir;
  std::string db = dir.file("stats.db");
  Counting c{db};
};

struct Fault {
  const char* name;
  std::function<void(const fs::path&)> apply;
  // Whether input is counted while the fault stands; a lost file is mended by the first write.
  bool counted_meanwhile;
  std::function<void(const fs::path&)> mend;
};

void nothing(const fs::path&) {}

const Fault kLosses[] = {
    {"deleted",
     [](const fs::path& db) {
       fs::remove(db);
       fs::remove(db.string() + "-journal");
     },
     false, nothing},
    {"replaced by a folder, removed again",
     [](const fs::path& db) {
       fs::remove(db);
       fs::create_directory(db);
     },
     true, [](const fs::path& db) { fs::remove(db); }},
    {"truncated to 0 bytes", [](const fs::path& db) { fs::resize_file(db, 0); }, false, nothing},
};

TEST(LostDatabase, TheNextWriteMakesItAgainWithTheWholeDay) {
  for (const Fault& fault : kLosses) {
    SCOPED_TRACE(fault.name);
    NamedRun run;
    ASSERT_TRUE(run.made);
    const std::string& db = run.db;
    Counting& c = run.c;

    c.tap(kA);
    c.tap(kA);
    c.tap(kReturn);
    c.click();
    flush_key_counts(c.state());  // as the tick does: the file holds all of it now
    ASSERT_EQ(c.stored_keys(), (KeyMap{{"A", 2}, {"Enter", 1}}));

    CaptureStderr();
    fault.apply(db);
    if (fault.counted_meanwhile) {
      c.tap(kB);
      c.click();
      flush_key_counts(c.state());
    }
    fault.mend(db);
    c.tap(kC);  // meets the lost file
    const std::string err = GetCapturedStderr();

    const TodayStats want =
        fault.counted_meanwhile ? TodayStats{kDay, 5, 2, 1} : TodayStats{kDay, 4, 1, 1};
    EXPECT_EQ(c.totals(), want);
    EXPECT_EQ(c.stored_totals(), want);
    EXPECT_EQ(c.stored_keys(), c.keys());
    EXPECT_EQ(c.stored_keys()["C"], 1u);
    EXPECT_EQ(c.stored_keys()["A"], 2u);
    const auto lines = store_lines(err);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_TRUE(lines[0].starts_with("[store] writes failing: ")) << lines[0];
    EXPECT_EQ(lines[1], "[store] writes succeeding again");
    // A start after the loss keeps the device and its leaderboard name.
    EXPECT_EQ(get_setting(db, "device_id"), c.state().device_id);
    EXPECT_EQ(get_setting(db, "username"), "Ada");

    // Later presses go on into the mended file like before.
    c.tap(kA);
    flush_key_counts(c.state());
    EXPECT_EQ(c.stored_totals().keypresses, want.keypresses + 1);
    EXPECT_EQ(c.stored_keys(), c.keys());
  }
}

// The per-key write meets the lost file first: from the tick, which holds no lock, and from a
// new day, whose caller holds today's lock while the old day's map is written.
TEST_F(WriteFailures, APerKeyWriteThatMeetsTheLostFileMendsItToo) {
  fs::remove(db);
  struct Case {
    const char* name;
    std::function<void(Counting&)> discover;
  };
  const Case cases[] = {
      {"tick", [](Counting& counting) { flush_key_counts(counting.state()); }},
      {"new day",
       [this](Counting& counting) {
         clock.set(test::utc(2025, 3, 10, 0, 0, 1));
         const TodayLock held(counting.state());
         EXPECT_TRUE(held.started_new_day());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clock.set(test::utc(2025, 3, 9, 12, 0, 0));
    ASSERT_TRUE(init_db(db));
    Counting counting{db};
    counting.tap(kA);
    counting.tap(kB);
    counting.click();
    fs::remove(db);
    k.discover(counting);
    EXPECT_EQ(counting.stored_totals(), (TodayStats{kDay, 2, 1, 0}));
    EXPECT_EQ(counting.stored_keys(), (KeyMap{{"A", 1}, {"B", 1}}));
    fs::remove(db);
  }
}

// A file in the way cannot be mended by making the tables again: nothing is tried, and the
// failure is reported once however many writes fail.
TEST_F(WriteFailures, FailingWritesAreReportedOnceWhenTheyStartAndOnceWhenTheyWorkAgain) {
  c.tap(kA);
  CaptureStderr();
  fs::remove(db);
  fs::create_directory(db);
  for (int i = 0; i < 20; ++i) c.tap(kB);
  for (int i = 0; i < 3; ++i) flush_key_counts(c.state());
  EXPECT_TRUE(fs::is_directory(db));
  fs::remove(db);
  c.tap(kC);
  for (int i = 0; i < 20; ++i) c.click();
  flush_key_counts(c.state());
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(store_lines(err), (std::vector<std::string>{
                                  "[store] writes failing: unable to open database file",
                                  "[store] writes succeeding again",
                              }))
      << err;
  EXPECT_EQ(c.stored_totals(), (TodayStats{kDay, 22, 20, 0}));
  EXPECT_EQ(c.stored_keys(), (KeyMap{{"A", 1}, {"B", 20}, {"C", 1}}));
}

// The listener counts while the tick flushes, and a folder stands in the file's place for a
// while. Whichever thread meets what, the lines alternate in the order of the changes, and
// once the file is back it holds the whole day.
TEST_F(WriteFailures, ConcurrentWritersReportChangesInOrderAndLeaveTheWholeDay) {
  CaptureStderr();
  std::atomic<bool> typing{true};
  std::thread tick([&] {
    while (typing) flush_key_counts(c.state());
  });
  for (int i = 0; i < 200; ++i) {
    if (i == 50) {
      fs::remove(db);
      fs::create_directory(db);
    }
    if (i == 120) fs::remove(db);
    c.tap(i % 2 ? kA : kB);
  }
  typing = false;
  tick.join();
  flush_key_counts(c.state());
  const std::string err = GetCapturedStderr();

  const auto lines = store_lines(err);
  ASSERT_GE(lines.size(), 2u) << err;
  ASSERT_EQ(lines.size() % 2, 0u) << err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(lines[i].starts_with("[store] writes failing: ")) << err;
    } else {
      EXPECT_EQ(lines[i], "[store] writes succeeding again") << err;
    }
  }
  EXPECT_EQ(c.stored_totals(), (TodayStats{kDay, 200, 0, 0}));
  EXPECT_EQ(c.stored_keys(), (KeyMap{{"A", 100}, {"B", 100}}));
}

// Another connection holding the write lock past the busy timeout: the write fails as "locked",
// which is no lost schema, and the file keeps its tables and rows.
TEST_F(WriteFailures, ALockedDatabaseIsNoLostOne) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const WriteResult r = save_day(db, {kDay, 9, 9, 9});
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().schema_lost);
  EXPECT_EQ(r.error().text, "database is locked");
}

TEST(StoreWriteErrors, TellALostSchemaFromOtherFailures) {
  test::TempDir dir;
  const std::string db = dir.file("stats.db");
  ASSERT_TRUE(init_db(db));
  std::ofstream(dir.file("plain")) << "x";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string path;
    bool schema_lost;
    std::string text;
  };
  const Case cases[] = {
      {"no such file", [] {}, dir.file("gone.db"), true, "no such table: daily_stats"},
      {"tables dropped", [&] { test::sql(db, "DROP TABLE daily_stats; DROP TABLE daily_keys;"); },
       db, true, "no such table: daily_stats"},
      {"no folder", [] {}, dir.file("plain") + "/stats.db", false, "unable to open database file"},
      {"not a database", [&] { std::ofstream(dir.file("text.db")) << std::string(4096, 'x'); },
       dir.file("text.db"), false, "file is not a database"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare();
    const WriteResult day = save_day(k.path, {kDay, 1, 0, 0});
    ASSERT_FALSE(day);
    EXPECT_EQ(day.error().schema_lost, k.schema_lost);
    EXPECT_EQ(day.error().text, k.text);
    const WriteResult keys = save_keys(k.path, kDay, {{"A", 1}});
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().schema_lost, k.schema_lost);
  }
  EXPECT_TRUE(save_keys(db, kDay, {}));  // touches nothing, so fails at nothing
}

// A small tmpfs of the test's own: a real full disk and a real read-only file system. Mounting
// needs root, as on the CI machine; elsewhere the tests that need one are skipped.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
      refused_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (refused_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::string& refused() const { return refused_; }
  const fs::path& path() const { return at_; }

  // Fills every free block, and gives them back.
  void fill() {
    std::ofstream out(at_ / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  void drain() { fs::remove(at_ / "filler"); }
  bool set_read_only(bool on) {
    const unsigned long flags = MS_REMOUNT | (on ? MS_RDONLY : 0);
    return ::mount(nullptr, at_.c_str(), nullptr, flags, "size=256k,mode=0755") == 0;
  }

 private:
  fs::path at_;
  std::string refused_;
};

TEST(WritesOnAFailingDisk, CountingGoesOnAndTheFirstWriteThatWorksStoresTheFullDay) {
  struct Case {
    const char* name;
    std::function<void(SmallFileSystem&, const fs::path& db)> fail;
    std::function<void(SmallFileSystem&)> recover;
    const char* first_line;
  };
  const Case cases[] = {
      {"full disk", [](SmallFileSystem& m, const fs::path&) { m.fill(); },
       [](SmallFileSystem& m) { m.drain(); }, "[store] writes failing: database or disk is full"},
      {"read-only file system",
       [](SmallFileSystem& m, const fs::path&) { ASSERT_TRUE(m.set_read_only(true)); },
       [](SmallFileSystem& m) { ASSERT_TRUE(m.set_read_only(false)); },
       "[store] writes failing: attempt to write a readonly database"},
      // The lost schema cannot be made again there: it is tried once per failing write, and
      // reported once.
      {"emptied, then read-only",
       [](SmallFileSystem& m, const fs::path& db) {
         fs::resize_file(db, 0);
         ASSERT_TRUE(m.set_read_only(true));
       },
       [](SmallFileSystem& m) { ASSERT_TRUE(m.set_read_only(false)); },
       "[store] writes failing: no such table: daily_stats"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TzScope tz{"UTC"};
    test::ClockScope clock{test::utc(2025, 3, 9, 12, 0, 0)};
    test::TempDir dir;
    SmallFileSystem disk(dir.path() / "disk");
    if (!disk.refused().empty()) {
      GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << disk.refused()
                   << "); a real full or read-only disk needs one";
    }
    const std::string db = (disk.path() / "stats.db").string();
    ASSERT_TRUE(init_db(db));
    Counting c{db};
    c.tap(kA);
    c.click();
    flush_key_counts(c.state());

    CaptureStderr();
    k.fail(disk, db);
    for (int i = 0; i < 30; ++i) c.tap(kB);
    c.tap(kReturn);
    flush_key_counts(c.state());
    const TodayStats stuck = c.stored_totals();
    EXPECT_LT(stuck.keypresses, 32u);
    EXPECT_EQ(c.totals(), (TodayStats{kDay, 32, 1, 1}));  // counted on in memory

    k.recover(disk);
    c.click();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(c.stored_totals(), (TodayStats{kDay, 32, 2, 1}));
    flush_key_counts(c.state());
    EXPECT_EQ(c.stored_keys(), (KeyMap{{"A", 1}, {"B", 30}, {"Enter", 1}}));
    EXPECT_EQ(store_lines(err),
              (std::vector<std::string>{k.first_line, "[store] writes succeeding again"}))
        << err;
  }
}

// Sets or clears the immutable flag of a file, as `chattr +i` does; false where the file system
// or the caller's rights do not allow it.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A day row whose write failed stays owed. Once the fault has ended it reaches the file without
// any further input: by the next pass of the tick, by a new day, or by the end of the process.
TEST(OwedRows, EveryCountedKeyReachesTheFileOnceTheFaultEndsWithoutMoreInput) {
  struct DiskFault {
    const char* name;
    std::function<bool(SmallFileSystem&, const fs::path& db)> fail;
    std::function<void(SmallFileSystem&, const fs::path& db)> end;
    const char* first_line;
  };
  const DiskFault faults[] = {
      {"full disk",
       [](SmallFileSystem& m, const fs::path&) {
         m.fill();
         return true;
       },
       [](SmallFileSystem& m, const fs::path&) { m.drain(); },
       "[store] writes failing: database or disk is full"},
      {"read-only file system",
       [](SmallFileSystem& m, const fs::path&) { return m.set_read_only(true); },
       [](SmallFileSystem& m, const fs::path&) { ASSERT_TRUE(m.set_read_only(false)); },
       "[store] writes failing: attempt to write a readonly database"},
      {"immutable file",
       [](SmallFileSystem&, const fs::path& db) { return set_immutable(db, true); },
       [](SmallFileSystem&, const fs::path& db) { ASSERT_TRUE(set_immutable(db, false)); },
       "[store] writes failing: attempt to write a readonly database"},
  };
  struct Ending {
    const char* name;
    std::function<void(Counting&, test::ClockScope&)> run;
  };
  const Ending endings[] = {
      {"a pass of the tick",
       [](Counting& c, test::ClockScope&) {
         TickMemory memory;
         tick_pass(platform::AppHandle{}, c.state(), memory);
       }},
      {"a new day",
       [](Counting& c, test::ClockScope& clock) {
         clock.set(test::utc(2025, 3, 10, 0, 0, 1));
         const TodayLock held(c.state());
         EXPECT_TRUE(held.started_new_day());
       }},
      {"the end of the process",
       [](Counting& c, test::ClockScope&) { save_before_exit(c.state()); }},
  };
  for (const DiskFault& fault : faults) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(fault.name) + ", then " + ending.name);
      test::TzScope tz{"UTC"};
      test::ClockScope clock{test::utc(2025, 3, 9, 12, 0, 0)};
      test::TempDir dir;
      SmallFileSystem disk(dir.path() / "disk");
      if (!disk.refused().empty()) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << disk.refused() << ")";
      }
      const fs::path db = disk.path() / "stats.db";
      ASSERT_TRUE(init_db(db.string()));
      Counting c{db.string()};
      for (int i = 0; i < 20; ++i) c.tap(kA);
      flush_key_counts(c.state());

      CaptureStderr();
      ASSERT_TRUE(fault.fail(disk, db)) << "the fault could not be made";
      for (int i = 0; i < 50; ++i) c.tap(kB);
      flush_key_counts(c.state());
      EXPECT_EQ(c.stored_totals().keypresses, 20u);
      fault.end(disk, db);
      // A write of the per-key map that works does not mean the store holds the day.
      flush_key_counts(c.state());
      ending.run(c, clock);
      const std::string err = GetCapturedStderr();

      EXPECT_EQ(c.stored_totals(), (TodayStats{kDay, 70, 0, 0}));
      EXPECT_EQ(c.stored_keys(), (KeyMap{{"A", 20}, {"B", 50}}));
      EXPECT_EQ(store_lines(err),
                (std::vector<std::string>{fault.first_line, "[store] writes succeeding again"}))
          << err;
    }
  }
}

// A row whose day ended while it could not be written is owed under its own day: the new day
// counts on, and the old day's row follows once the store takes writes again.
TEST(OwedRows, ARowOwedAcrossTheDayChangeStaysUnderItsOwnDay) {
  test::TzScope tz{"UTC"};
  test::ClockScope clock{test::utc(2025, 3, 9, 23, 59, 0)};
  test::TempDir dir;
  SmallFileSystem disk(dir.path() / "disk");
  if (!disk.refused().empty()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  const std::string db = (disk.path() / "stats.db").string();
  ASSERT_TRUE(init_db(db));
  Counting c{db};
  c.tap(kA);
  CaptureStderr();
  ASSERT_TRUE(disk.set_read_only(true));
  for (int i = 0; i < 9; ++i) c.tap(kB);
  clock.set(test::utc(2025, 3, 10, 0, 0, 5));
  for (int i = 0; i < 4; ++i) c.tap(kC);  // the new day starts while the old row is owed
  ASSERT_TRUE(disk.set_read_only(false));
  TickMemory memory;
  tick_pass(platform::AppHandle{}, c.state(), memory);
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(c.stored_totals("2025-03-09"), (TodayStats{"2025-03-09", 10, 0, 0}));
  EXPECT_EQ(c.stored_totals("2025-03-10"), (TodayStats{"2025-03-10", 4, 0, 0}));
  EXPECT_EQ(store_lines(err), (std::vector<std::string>{
                                  "[store] writes failing: attempt to write a readonly database",
                                  "[store] writes succeeding again",
                              }))
      << err;
}

// A database made again while the program runs gets back every setting the program holds, on
// the path without today's lock (a row written by the input handler) and on the path that holds
// it (the old day's per-key map written by a new day).
TEST(LostDatabase, EverySettingTheProgramHoldsIsWrittenBack) {
  struct Path {
    const char* name;
    std::function<void(Counting&, test::ClockScope&)> meet_the_loss;
  };
  const Path paths[] = {
      {"a counted key", [](Counting& c, test::ClockScope&) { c.tap(kC); }},
      {"a new day",
       [](Counting& c, test::ClockScope& clock) {
         clock.set(test::utc(2025, 3, 10, 0, 0, 1));
         const TodayLock held(c.state());
         EXPECT_TRUE(held.started_new_day());
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    NamedRun run;
    ASSERT_TRUE(run.made);
    const std::string& db = run.db;
    Counting& c = run.c;
    c.state().autostart = "0";  // the user switched login start off
    c.tap(kA);
    c.tap(kB);
    fs::remove(db);
    path.meet_the_loss(c, run.clock);

    EXPECT_EQ(get_setting(db, "device_id"), c.state().device_id);
    EXPECT_EQ(get_setting(db, "username"), "Ada");
    EXPECT_EQ(get_setting(db, "autostart"), "0");
    EXPECT_EQ(c.stored_keys()["A"], 1u);
  }
}

// Bytes that are no database, written over the file or renamed over it while keys come in: the
// file is moved aside whole, counting goes on into a new file that gets the day back, and one
// line names both files.
TEST(UnreadableDatabase, IsMovedAsideAndCountingGoesOnIntoANewFile) {
  const std::string garbage = [] {
    std::string bytes;
    for (int i = 0; i < 8192; ++i) bytes += static_cast<char>((i * 7919) % 251);
    return bytes;
  }();
  struct Way {
    const char* name;
    std::function<void(const fs::path& db)> spoil;
  };
  const Way ways[] = {
      {"written over the same file",
       [&](const fs::path& db) {
         std::ofstream out(db, std::ios::binary | std::ios::in | std::ios::out);
         out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
      {"renamed over it",
       [&](const fs::path& db) {
         const fs::path other = db.string() + ".new";
         std::ofstream(other, std::ios::binary) << garbage;
         fs::rename(other, db);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    NamedRun run;
    ASSERT_TRUE(run.made);
    const std::string& db = run.db;
    Counting& c = run.c;
    for (int i = 0; i < 5; ++i) c.tap(kA);
    flush_key_counts(c.state());

    CaptureStderr();
    way.spoil(db);
    // The listener and the tick both meet it; only one moves anything.
    std::thread tick([&] {
      for (int i = 0; i < 20; ++i) flush_key_counts(c.state());
    });
    for (int i = 0; i < 30; ++i) c.tap(kB);
    tick.join();
    flush_key_counts(c.state());
    const std::string err = GetCapturedStderr();

    const std::string aside = db + ".unreadable-2025-03-09T12-00-00";
    std::ifstream kept(aside, std::ios::binary);
    ASSERT_TRUE(kept) << err;
    const std::string kept_bytes((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(kept_bytes.substr(0, garbage.size()), garbage);
    EXPECT_EQ(c.stored_totals(), (TodayStats{kDay, 35, 0, 0}));
    EXPECT_EQ(c.stored_keys(), (KeyMap{{"A", 5}, {"B", 30}}));
    EXPECT_EQ(get_setting(db, "username"), "Ada");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(run.dir.path())) {
      files.push_back(entry.path().filename().string());
    }
    std::ranges::sort(files);
    EXPECT_EQ(files,
              (std::vector<std::string>{"stats.db", "stats.db.unreadable-2025-03-09T12-00-00"}));
    std::string moved = "[store] " + db;
    moved += " is no database any more: kept as ";
    moved += aside;
    moved += ", counting goes on in a new ";
    moved += db;
    EXPECT_EQ(store_lines(err), (std::vector<std::string>{
                                    "[store] writes failing: file is not a database",
                                    moved,
                                    "[store] writes succeeding again",
                                }))
        << err;
  }
}

}  // namespace
}  // namespace pb
