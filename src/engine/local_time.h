#pragma once
// Every reading of the wall clock goes through `clock_now`, so tests can set the instant;
// the zone is the process's local zone (TZ).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pb {

using Instant = std::chrono::system_clock::time_point;

Instant clock_now();
// Replaces the clock for tests; an empty function restores the system clock.
void set_clock_for_testing(std::function<Instant()> now);

// The local day key "%Y-%m-%d" of the moment of the call.
std::string today_date();
// Whole seconds from now to 00:00 of the local date on which the instant 24 h from now falls,
// as a difference of wall-clock readings truncated toward zero.
std::int64_t compute_seconds_to_midnight();

// Local date and time of the moment as RFC 3339 text ("2025-03-09T14:05:07.250+01:00").
std::string rfc3339_local_now();
// Local date and time of the moment for a file name: "2025-03-09T14-05-07", no colons.
std::string local_file_stamp_now();
// Local wall-clock time of the moment as "%H:%M:%S".
std::string local_hms_now();
// The local offset from UTC at the moment as "+02:00" (with ":SS" when it has seconds);
// nullopt when the offset cannot be had.
std::optional<std::string> utc_offset_now();

}  // namespace pb
