// The per-event day write against the bare SQLite floor of the same work, plus the two lookups
// that run under the input handler's locks. Prints the ratio of the write medians to the floor:
// the store's own write, and the input handler's whole write with its look at the outcome.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/app_state.h"
#include "engine/key_label.h"
#include "engine/store.h"
#include "engine/store_sql.h"
#include "engine/top_keys.h"
#include "engine/write_failures.h"

namespace {

std::string bench_db() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / "pb-store-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "stats.db").string();
    if (!pb::init_db(db)) std::fprintf(stderr, "init_db failed\n");
    return db;
  }();
  return path;
}

void BM_save_day(benchmark::State& state) {
  const std::string db = bench_db();
  pb::TodayStats stats{"2025-03-09", 0, 0, 0};
  for (auto _ : state) {
    ++stats.keypresses;
    if (!pb::save_day(db, stats)) state.SkipWithError("save_day failed");
  }
}

// What the input handler does after each counted event: the row write and the look at its
// outcome that reports a change and mends a lost file.
void BM_day_write(benchmark::State& state) {
  pb::AppState app;
  app.db_path = bench_db();
  pb::TodayStats stats{"2025-03-09", 0, 0, 0};
  for (auto _ : state) {
    ++stats.keypresses;
    pb::settle_day_write(app, stats, pb::save_day(app.db_path, stats));
  }
}

// The look at a write that worked, alone: what the input path pays beyond the store's write.
void BM_settle_write_success(benchmark::State& state) {
  pb::AppState app;
  const pb::WriteResult done;
  for (auto _ : state) pb::settle_day_write(app, {}, done);
}

// The same cycle written straight against SQLite: open, busy timeout, prepare, bind, step,
// finalize, close of the same upsert on the same row of the same file.
void BM_sqlite_floor(benchmark::State& state) {
  const std::string db = bench_db();
  const std::string_view sql = pb::sql::kSaveDay;
  const std::string updated_at = "2025-03-09T14:05:07.123456789+01:00";
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3_int64 keypresses = 0;
  for (auto _ : state) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, flags, nullptr) != SQLITE_OK) {
      state.SkipWithError("open failed");
      sqlite3_close_v2(h);
      break;
    }
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    sqlite3_bind_text64(st, 1, "2025-03-09", 10, SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(st, 2, ++keypresses);
    sqlite3_bind_int64(st, 3, 0);
    sqlite3_bind_int64(st, 4, 0);
    sqlite3_bind_text64(st, 5, updated_at.data(), updated_at.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("step failed");
    sqlite3_finalize(st);
    sqlite3_close_v2(h);
  }
}

void BM_key_label(benchmark::State& state) {
  std::uint16_t vk = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pb::key_label(vk));
    vk = static_cast<std::uint16_t>((vk + 1) & 0xFF);
  }
}

void BM_rank_top_keys_300(benchmark::State& state) {
  pb::KeyMap keys;
  for (std::uint64_t i = 0; i < 300; ++i) keys["Label" + std::to_string(i)] = (i * 7919) % 97;
  for (auto _ : state) benchmark::DoNotOptimize(pb::rank_top_keys(keys));
}

BENCHMARK(BM_save_day)->Repetitions(15)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_day_write)->Repetitions(15)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_sqlite_floor)->Repetitions(15)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_settle_write_success);
BENCHMARK(BM_key_label);
BENCHMARK(BM_rank_top_keys_300);

// Keeps the console output and notes the median of each repeated benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions so that a slow phase of the disk hits both writes alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.medians.find("BM_save_day");
  const auto handler = reporter.medians.find("BM_day_write");
  const auto floor = reporter.medians.find("BM_sqlite_floor");
  if (ours != reporter.medians.end() && floor != reporter.medians.end() && floor->second > 0) {
    std::printf(
        "save_day median %.1f us, SQLite floor median %.1f us, ratio %.3f (target <= 1.10)\n",
        ours->second / 1e3, floor->second / 1e3, ours->second / floor->second);
  }
  if (handler != reporter.medians.end() && floor != reporter.medians.end() && floor->second > 0) {
    std::printf("day write with its outcome median %.1f us, ratio %.3f to the floor\n",
                handler->second / 1e3, handler->second / floor->second);
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "pb-store-bench");
  return 0;
}
