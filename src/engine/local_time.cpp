#include "engine/local_time.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace pb {

namespace {

std::mutex g_clock_mutex;
std::function<Instant()> g_clock;  // empty: the system clock

// A local wall-clock reading: the broken-down local time plus the sub-second part.
struct LocalReading {
  std::tm tm{};
  std::int64_t nanos = 0;  // 0 .. 999'999'999
};

LocalReading local_reading(Instant t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  LocalReading r;
  r.nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  // localtime_r alone keeps the zone it first saw; a zone changed while the program runs must
  // move the day key too. glibc re-reads the zone file only when it has changed.
  tzset();
  localtime_r(&tt, &r.tm);
  return r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t civil_days(const std::tm& tm) {
  return days_from_civil(static_cast<std::int64_t>(tm.tm_year) + 1900,
                         static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

template <typename... Args>
std::string print(const char* fmt, Args... args) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string format_date(const std::tm& tm) {
  return print("%04ld-%02d-%02d", static_cast<long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_hms(const std::tm& tm) {
  return print("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// "+HH:MM" of an offset in seconds; the seconds of an offset are the caller's affair.
std::string format_offset(long off) {
  const long mag = off < 0 ? -off : off;
  return print("%c%02ld:%02ld", off < 0 ? '-' : '+', mag / 3600, (mag % 3600) / 60);
}

}  // namespace

Instant clock_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return std::chrono::system_clock::now();
}

void set_clock_for_testing(std::function<Instant()> now) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(now);
}

std::string today_date() { return format_date(local_reading(clock_now()).tm); }

std::int64_t compute_seconds_to_midnight() {
  const Instant now = clock_now();
  const LocalReading now_local = local_reading(now);
  const LocalReading later = local_reading(now + std::chrono::seconds(86400));

  // Both readings are taken as plain wall-clock values (civil days and seconds of the day), so a
  // clock change between now and the target is deliberately not counted.
  const std::int64_t now_secs = civil_days(now_local.tm) * 86400 +
                                std::int64_t{now_local.tm.tm_hour} * 3600 +
                                std::int64_t{now_local.tm.tm_min} * 60 + now_local.tm.tm_sec;
  const std::int64_t target_secs = civil_days(later.tm) * 86400;
  const std::int64_t diff_ns = (target_secs - now_secs) * 1'000'000'000 - now_local.nanos;
  return diff_ns / 1'000'000'000;  // C++ division truncates toward zero
}

std::string rfc3339_local_now() {
  const LocalReading r = local_reading(clock_now());
  std::string text = format_date(r.tm) + "T" + format_hms(r.tm);
  if (r.nanos != 0) {
    if (r.nanos % 1'000'000 == 0) {
      text += print(".%03lld", static_cast<long long>(r.nanos / 1'000'000));
    } else if (r.nanos % 1'000 == 0) {
      text += print(".%06lld", static_cast<long long>(r.nanos / 1'000));
    } else {
      text += print(".%09lld", static_cast<long long>(r.nanos));
    }
  }
  return text + format_offset(r.tm.tm_gmtoff);
}

std::string local_file_stamp_now() {
  const std::tm tm = local_reading(clock_now()).tm;
  return format_date(tm) + print("T%02d-%02d-%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string local_hms_now() { return format_hms(local_reading(clock_now()).tm); }

std::optional<std::string> utc_offset_now() {
  const LocalReading r = local_reading(clock_now());
  const long off = r.tm.tm_gmtoff;
  const long mag = off < 0 ? -off : off;
  std::string text = format_offset(off);
  if (mag % 60 != 0) text += print(":%02ld", mag % 60);
  return text;
}

}  // namespace pb
