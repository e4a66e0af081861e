/*
 * Checks the local-time functions against a fixed clock and zone. Each case opens a TzScope and a
 * ClockScope inside the loop body, so both are restored before the next case starts.
 */
#include "engine/local_time.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace pb {
namespace {

using namespace std::chrono_literals;
using test::ClockScope;
using test::TzScope;
using test::utc;

TEST(LocalTime, DayKeyIsTheLocalDate) {
  struct Case {
    const char* zone;
    Instant at;
    const char* want;
  };
  // Berlin is UTC+1 in January, so 23:00 UTC is already the next day there; New York is UTC-5, so
  // 04:59:59 UTC is still the day before.
  const Case cases[] = {
      {"UTC", utc(2025, 1, 10, 23, 59, 59), "2025-01-10"},
      {"Europe/Berlin", utc(2025, 1, 10, 23, 0, 0), "2025-01-11"},
      {"America/New_York", utc(2025, 1, 11, 4, 59, 59), "2025-01-10"},
  };
  for (const auto& c : cases) {
    TzScope tz(c.zone);
    ClockScope clock(c.at);
    EXPECT_EQ(today_date(), c.want) << c.zone;
  }
}

TEST(LocalTime, SecondsToMidnight) {
  struct Case {
    const char* what;
    const char* zone;
    Instant at;
    std::int64_t want;
  };
  // Whole seconds with the fraction dropped: noon plus 0.5 s leaves 43199.5 s, given as 43199, and
  // 0.6 s before midnight gives 0.
  const Case cases[] = {
      {"first instant of an ordinary day", "Europe/Berlin", utc(2025, 6, 9, 22, 0, 0), 86400},
      {"0.6 s before midnight", "Europe/Berlin", utc(2025, 6, 10, 21, 59, 59, 400ms), 0},
      {"noon", "UTC", utc(2025, 6, 10, 12, 0, 0, 500ms), 43199},
      // 00:30 local on the day the clocks go back from 03:00 to 02:00.
      {"Berlin, clocks go back", "Europe/Berlin", utc(2025, 10, 25, 22, 30), -1800},
      {"New York, clocks go back", "America/New_York", utc(2025, 11, 2, 4, 30), -1800},
      // 23:30 local on the evening before the clocks go forward from 02:00 to 03:00.
      {"Berlin, clocks go forward", "Europe/Berlin", utc(2025, 3, 29, 22, 30), 88200},
      {"New York, clocks go forward", "America/New_York", utc(2025, 3, 9, 4, 30), 88200},
  };
  for (const auto& c : cases) {
    TzScope tz(c.zone);
    ClockScope clock(c.at);
    EXPECT_EQ(compute_seconds_to_midnight(), c.want) << c.what;
  }
}

TEST(LocalTime, Rfc3339TextAndOffsets) {
  struct Case {
    const char* zone;
    Instant at;
    const char* rfc3339;
    const char* hms;
    const char* offset;
  };
  // The fraction is written in groups of three digits, as many as needed: 250 ms as .250, 123456
  // µs as .123456, 123456700 ns as .123456700, and none when it is zero. Kolkata checks a
  // half-hour offset, and New York a local date behind the UTC one.
  const Case cases[] = {
      {"Europe/Berlin", utc(2025, 3, 9, 13, 5, 7), "2025-03-09T14:05:07+01:00", "14:05:07",
       "+01:00"},
      {"Europe/Berlin", utc(2025, 3, 9, 13, 5, 7, 250ms), "2025-03-09T14:05:07.250+01:00",
       "14:05:07", "+01:00"},
      {"Europe/Berlin", utc(2025, 3, 9, 13, 5, 7, 123456us), "2025-03-09T14:05:07.123456+01:00",
       "14:05:07", "+01:00"},
      {"Europe/Berlin", utc(2025, 3, 9, 13, 5, 7, 123456700ns),
       "2025-03-09T14:05:07.123456700+01:00", "14:05:07", "+01:00"},
      {"UTC", utc(2025, 3, 9, 13, 5, 7), "2025-03-09T13:05:07+00:00", "13:05:07", "+00:00"},
      {"America/New_York", utc(2025, 7, 1, 3, 0, 0), "2025-06-30T23:00:00-04:00", "23:00:00",
       "-04:00"},
      {"Asia/Kolkata", utc(2025, 7, 1, 0, 0, 0), "2025-07-01T05:30:00+05:30", "05:30:00", "+05:30"},
  };
  for (const auto& c : cases) {
    TzScope tz(c.zone);
    ClockScope clock(c.at);
    EXPECT_EQ(rfc3339_local_now(), c.rfc3339);
    EXPECT_EQ(local_hms_now(), c.hms);
    EXPECT_EQ(utc_offset_now(), std::optional<std::string>(c.offset));
  }
}

TEST(LocalTime, AZoneChangedWhileRunningMovesTheDayKey) {
  ClockScope clock(utc(2025, 1, 10, 20, 0, 0));
  test::EnvScope utc_zone("TZ", "UTC");  // no tzset(): the program is not told of the change
  EXPECT_EQ(today_date(), "2025-01-10");
  test::EnvScope tokyo("TZ", "Asia/Tokyo");
  // Tokyo is UTC+9, so 20:00 UTC is already the 11th there; today_date sees the new TZ although
  // tzset was not called.
  EXPECT_EQ(today_date(), "2025-01-11");
}

}  // namespace
}  // namespace pb
