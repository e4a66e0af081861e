/*
 * Tests the two helpers behind leaderboard name checks. trim_unicode_space strips Unicode white
 * space from the ends only, keeping inner spaces and characters such as the zero-width space.
 * is_valid_leaderboard_name counts characters rather than bytes, so 24 pass and 25 fail whatever
 * their UTF-8 width.
 */
#include "panel/leaderboard_name.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/utf8_text.h"

namespace pb {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LeaderboardName, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string raw;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \tab\n ", "ab"},
      {"a b", "a b"},
      {"\u00A0ab\u3000", "ab"},      // no-break and ideographic space
      {"\u200Bab", "\u200Bab"},      // zero-width space is not white space
      {"ab\uFEFF", "ab\uFEFF"},      // neither is the byte-order mark
      {"\u2028\u0085x\u200A", "x"},  // line separator, NEL, hair space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.raw), c.trimmed) << c.raw;
}

TEST(LeaderboardName, CountsCharactersNotBytes) {
  const std::string alpha = "\xCE\xB1";          // 2 bytes
  const std::string ideograph = "\xE5\xAD\x97";  // 3 bytes
  EXPECT_TRUE(is_valid_leaderboard_name(repeat(alpha, 24)));
  EXPECT_FALSE(is_valid_leaderboard_name(repeat(alpha, 25)));
  EXPECT_TRUE(is_valid_leaderboard_name(repeat(ideograph, 24)));
  EXPECT_TRUE(is_valid_leaderboard_name("ab"));
  EXPECT_FALSE(is_valid_leaderboard_name("a"));
  EXPECT_FALSE(is_valid_leaderboard_name(""));
  EXPECT_TRUE(is_valid_leaderboard_name(repeat("x", 24)));
  EXPECT_FALSE(is_valid_leaderboard_name(repeat("x", 25)));
  // The emoji takes four bytes in UTF-8 but is one scalar value, so the string counts as 2.
  EXPECT_EQ(count_scalar_values("\U0001F600a"), 2u);
}

}  // namespace
}  // namespace pb
