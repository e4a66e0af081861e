#pragma once
// Uploading today's totals and top keys under the user's leaderboard name.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/app_state.h"
#include "engine/json_forms.h"
#include "engine/records.h"

namespace pb {

// The body of one upload.
struct SubmitPayload {
  std::string username;
  std::string device_id;
  std::string date;
  std::uint64_t keypresses = 0;
  std::uint64_t clicks = 0;
  std::uint64_t words = 0;
  std::string tz;
  std::vector<KeyCount> top_keys;
};

// The outcome of a sync as the panel shows it.
struct SyncReport {
  std::string at;  // local "%H:%M:%S" when the report was built
  std::string status;
  std::uint64_t keypresses = 0;
  std::uint64_t clicks = 0;
  std::uint64_t words = 0;
  bool operator==(const SyncReport&) const = default;
};

Json to_json_value(const SubmitPayload& p);
Json to_json_value(const SyncReport& r);
std::string to_json(const SyncReport& r);

// The local offset from UTC now, "+02:00" or "-03:30" (":SS" added when it has seconds), or
// "unknown" when it cannot be had.
std::string sync_tz();

// Uploads today's totals and returns the status text: "skipped (no leaderboard name)", "failed
// (<first 80 characters of the error text>)", "failed (username taken)" or the reply's status
// text. Writes one "[sync] " line for every upload it attempts. Blocks for the exchange (10 s at
// most); takes one lock at a time and none during the exchange.
std::string do_sync(AppState& state);

// The status with the time and today's totals as they are once the sync has ended: what
// `sync_now` answers and what the tick sends out as "sync://done", built from `do_sync`'s status.
SyncReport make_sync_report(AppState& state, std::string status);

// Body of the start-up sync thread: one sync after `delay`, its status dropped.
void startup_sync(const SharedState& state,
                  std::chrono::milliseconds delay = std::chrono::seconds(10));

}  // namespace pb
