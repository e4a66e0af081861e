/*
 * Checks the exact text of to_json and dump_compact: no spaces, fields in declaration order,
 * 64-bit counts in full, minimal string escapes, and bad UTF-8 replaced rather than thrown.
 */
#include "engine/json_forms.h"

#include <gtest/gtest.h>

namespace pb {
namespace {

TEST(JsonForms, TodayStatsIsCompactInFieldOrderWithAllDigits) {
  EXPECT_EQ(to_json(TodayStats{"2025-01-10", 0, 0, 0}),
            R"({"date":"2025-01-10","keypresses":0,"clicks":0,"words":0})");
  // 18446744073709551615 is the largest uint64_t, and it must come out in full digits.
  EXPECT_EQ(to_json(TodayStats{"2025-01-10", 18446744073709551615ull, 7, 1}),
            R"({"date":"2025-01-10","keypresses":18446744073709551615,"clicks":7,"words":1})");
}

TEST(JsonForms, KeyCountAndListsAreCompact) {
  EXPECT_EQ(to_json(KeyCount{"Enter", 3}), R"({"key":"Enter","count":3})");
  EXPECT_EQ(to_json(std::vector<KeyCount>{{"A", 2}, {"\u2190", 1}}),
            "[{\"key\":\"A\",\"count\":2},{\"key\":\"\u2190\",\"count\":1}]");
  EXPECT_EQ(to_json(std::vector<KeyCount>{}), "[]");
  EXPECT_EQ(to_json(std::vector<TodayStats>{{"2025-01-10", 1, 2, 3}, {"2025-01-09", 4, 5, 6}}),
            R"([{"date":"2025-01-10","keypresses":1,"clicks":2,"words":3},)"
            R"({"date":"2025-01-09","keypresses":4,"clicks":5,"words":6}])");
}

TEST(JsonForms, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\u2191\u2193 \u00e9", "\"\u2191\u2193 \u00e9\""},  // written as UTF-8, not escaped
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(Json(c.in)), c.out) << c.out;
}

TEST(JsonForms, InvalidUtf8IsReplacedNotThrown) {
  std::string out;
  EXPECT_NO_THROW(out = to_json(KeyCount{std::string("A\xff\xc3"), 1}));
  // The stray 0xff and the unfinished 0xc3 each become one U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(out, "{\"key\":\"A\xef\xbf\xbd\xef\xbf\xbd\",\"count\":1}");
}

}  // namespace
}  // namespace pb
