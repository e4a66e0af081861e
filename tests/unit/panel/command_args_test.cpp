/*
 * Table-driven tests of the argument helpers: each case text goes through parse_args and then
 * take_optional_int64, take_bool or take_string. The test checks whether a value comes back and,
 * on refusal, that the error names both the key and the command in backticks. The tables pin down
 * three rules: a missing or null key gives an empty optional for days, only integral JSON numbers
 * that fit in 64 bits count, and malformed or non-object argument text behaves like an absent key
 * rather than being refused.
 */
#include "panel/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pb {
namespace {

// accepted says whether take_optional_int64 returns a value rather than an error; value is the
// expected optional when accepted and is unused otherwise.
struct DaysCase {
  const char* args;
  bool accepted;
  std::optional<std::int64_t> value;
};

class DaysArgument : public ::testing::TestWithParam<DaysCase> {};

TEST_P(DaysArgument, AcceptsIntegersAndNullRefusesEverythingElse) {
  const auto& c = GetParam();
  auto days = take_optional_int64(parse_args(c.args), "get_history", "days");
  ASSERT_EQ(days.has_value(), c.accepted) << c.args;
  if (c.accepted) {
    EXPECT_EQ(*days, c.value) << c.args;
  } else {
    // Only the presence of the backticked key and command is checked, so the rest of the wording
    // may change freely.
    EXPECT_NE(days.error().find("`days`"), std::string::npos) << days.error();
    EXPECT_NE(days.error().find("`get_history`"), std::string::npos) << days.error();
  }
}

// The key match is case-sensitive ("Days" counts as absent). 7.0 and 1e1 are refused although
// their values are integral. The bounds are exact: INT64_MAX and INT64_MIN pass, while
// 9223372036854775808, one above the maximum, is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DaysArgument,
    ::testing::Values(
        DaysCase{R"({})", true, std::nullopt}, DaysCase{R"({"days":null})", true, std::nullopt},
        DaysCase{R"({"days":7})", true, 7}, DaysCase{R"({"days":0})", true, 0},
        DaysCase{R"({"days":-5})", true, -5},
        DaysCase{R"({"days":1000,"extra":[1,2]})", true, 1000},
        DaysCase{R"({"days":9223372036854775807})", true, INT64_MAX},
        DaysCase{R"({"days":-9223372036854775808})", true, INT64_MIN},
        DaysCase{R"({"days":7.5})", false, std::nullopt},
        DaysCase{R"({"days":7.0})", false, std::nullopt},
        DaysCase{R"({"days":1e1})", false, std::nullopt},
        DaysCase{R"({"days":9223372036854775808})", false, std::nullopt},
        DaysCase{R"({"days":100000000000000000000})", false, std::nullopt},
        DaysCase{R"({"days":"7"})", false, std::nullopt},
        DaysCase{R"({"days":true})", false, std::nullopt},
        DaysCase{R"({"days":[7]})", false, std::nullopt},
        DaysCase{R"({"days":{}})", false, std::nullopt},
        DaysCase{R"({"Days":7})", true, std::nullopt},
        DaysCase{R"([{"days":7}])", true, std::nullopt}, DaysCase{R"("days")", true, std::nullopt},
        DaysCase{R"({"days":7)", true, std::nullopt}, DaysCase{"", true, std::nullopt}));

// Each case runs through both take_bool and take_string on the same parsed value. Unlike
// take_optional_int64, both refuse a missing key or null, and the string "true" counts as a
// string, not a bool.
TEST(BoolAndStringArguments, AcceptOnlyTheirOwnType) {
  struct Case {
    const char* args;
    bool bool_ok;
    bool string_ok;
  };
  const Case cases[] = {
      {R"({"v":true})", true, false},  {R"({"v":false})", true, false},
      {R"({"v":""})", false, true},    {R"({"v":"x y"})", false, true},
      {R"({"v":1})", false, false},    {R"({"v":"true"})", false, true},
      {R"({"v":null})", false, false}, {R"({})", false, false},
      {R"([true])", false, false},     {R"({"v":["x"]})", false, false},
  };
  for (const auto& c : cases) {
    Json args = parse_args(c.args);
    EXPECT_EQ(take_bool(args, "set_autostart", "v").has_value(), c.bool_ok) << c.args;
    EXPECT_EQ(take_string(args, "open_url", "v").has_value(), c.string_ok) << c.args;
  }
  EXPECT_EQ(*take_string(parse_args(R"({"v":"caf\u00e9"})"), "open_url", "v"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace pb
