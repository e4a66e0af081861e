// Cost of the counting handler per event, on a real database file in a temporary folder:
// events it ignores (releases, auto-repeat, wheel, motion) and events it counts (one row write
// each), beside what the store's row write and a bare SQLite upsert cost on the same disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/input_handler.h"
#include "engine/local_time.h"
#include "engine/store.h"
#include "engine/store_sql.h"

namespace {

using pb::platform::InputEvent;
using pb::platform::InputKind;

struct BenchDb {
  std::filesystem::path dir;
  pb::InputHandlerState handler;

  BenchDb() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("pb-input-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    auto state = std::make_shared<pb::AppState>();
    state->db_path = (dir / "stats.db").string();
    (void)pb::init_db(state->db_path);
    state->today = pb::load_day(state->db_path, pb::today_date());
    state->today.date = pb::today_date();
    state->key_counts_date = state->today.date;
    handler.state = state;
  }
  ~BenchDb() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  BenchDb(const BenchDb&) = delete;
  BenchDb& operator=(const BenchDb&) = delete;

  void send(InputKind kind, std::uint16_t vk = 0) {
    pb::on_input_event(handler, InputEvent{kind, vk});
  }
};

void BM_IgnoredKeyRelease(benchmark::State& st) {
  BenchDb db;
  for (auto _ : st) db.send(InputKind::KeyRelease, 0x41);
}
BENCHMARK(BM_IgnoredKeyRelease);

void BM_IgnoredAutoRepeat(benchmark::State& st) {
  BenchDb db;
  db.send(InputKind::KeyPress, 0x41);  // held from here on
  for (auto _ : st) db.send(InputKind::KeyPress, 0x41);
}
BENCHMARK(BM_IgnoredAutoRepeat);

void BM_IgnoredWheel(benchmark::State& st) {
  BenchDb db;
  for (auto _ : st) db.send(InputKind::Wheel);
}
BENCHMARK(BM_IgnoredWheel);

void BM_IgnoredButtonRelease(benchmark::State& st) {
  BenchDb db;
  for (auto _ : st) db.send(InputKind::ButtonRelease);
}
BENCHMARK(BM_IgnoredButtonRelease);

// One counted press per iteration; its release is part of the iteration but costs next to
// nothing beside the row write.
void BM_CountedKeyPress(benchmark::State& st) {
  BenchDb db;
  for (auto _ : st) {
    db.send(InputKind::KeyPress, 0x41);
    db.send(InputKind::KeyRelease, 0x41);
  }
}
BENCHMARK(BM_CountedKeyPress)->Unit(benchmark::kMicrosecond);

void BM_CountedClick(benchmark::State& st) {
  BenchDb db;
  for (auto _ : st) db.send(InputKind::ButtonPress);
}
BENCHMARK(BM_CountedClick)->Unit(benchmark::kMicrosecond);

// The store's day-row write alone: the bulk of a counted event.
void BM_StoreSaveDay(benchmark::State& st) {
  BenchDb db;
  pb::TodayStats stats{pb::today_date(), 0, 0, 0};
  for (auto _ : st) {
    ++stats.keypresses;
    (void)pb::save_day(db.handler.state->db_path, stats);
  }
}
BENCHMARK(BM_StoreSaveDay)->Unit(benchmark::kMicrosecond);

// The floor under any row write made through a connection of its own: open with the store's
// flags and busy timeout, the store's own upsert statement, close.
void BM_SqliteFloor(benchmark::State& st) {
  BenchDb db;
  const std::string& path = db.handler.state->db_path;
  const std::string date = pb::today_date();
  std::int64_t n = 0;
  for (auto _ : st) {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(path.c_str(), &conn,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                        SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                    nullptr);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, pb::sql::kSaveDay.data(), static_cast<int>(pb::sql::kSaveDay.size()),
                       &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, date.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, ++n);
    sqlite3_bind_int64(stmt, 3, 0);
    sqlite3_bind_int64(stmt, 4, 0);
    sqlite3_bind_text(stmt, 5, "2025-01-01T00:00:00.000+00:00", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
  }
}
BENCHMARK(BM_SqliteFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
