// The UTF-8 rules that the store, the configuration reader and the sync report share.
#include "engine/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pb {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", true},  // 2, 3 and 4 bytes
      {"\x7f\xc2\x80\xdf\xbf", true},                  // ends of the 1- and 2-byte ranges
      {"\xe0\xa0\x80\xef\xbf\xbf", true},              // U+0800 and U+FFFF
      {"\xed\x9f\xbf\xee\x80\x80", true},              // either side of the surrogates
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},      // U+10000 and U+10FFFF
      {"\x80", false},                                 // a stray continuation byte
      {"\xc0\xaf", false},                             // overlong "/"
      {"\xc1\xbf", false},                             // overlong
      {"\xe0\x9f\xbf", false},                         // overlong 3-byte form
      {"\xf0\x8f\xbf\xbf", false},                     // overlong 4-byte form
      {"\xed\xa0\x80", false},                         // a high surrogate
      {"\xed\xbf\xbf", false},                         // a low surrogate
      {"\xf4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xf5\x80\x80\x80", false},                     // no such lead byte
      {"\xff", false},
      {"a\xe2\x82", false},            // cut off at the end
      {"\xe2\x28\xa1", false},         // a continuation byte missing
      {std::string("a\0b", 3), true},  // NUL is a character like any other
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Prefix, CountsUnicodeScalarValuesNotBytes) {
  const std::string four = "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80z";  // 2, 3, 4 and 1 bytes
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += four;  // 120 characters, 300 bytes
  std::string first_80;
  for (int i = 0; i < 20; ++i) first_80 += four;
  const struct {
    std::string text;
    std::size_t n;
    std::string prefix;
  } cases[] = {
      {long_text, 80, first_80},
      {four, 80, four},  // shorter: whole
      {four, 2, "\xc3\xa4\xe2\x82\xac"},
      {four, 3, "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"", 80, ""},
      {"ab", 0, ""},
      // A byte that belongs to no well-formed sequence is one character of its own.
      {"\xff\x80\xc3\xa4x", 3, "\xff\x80\xc3\xa4"},
      {"a\xe2\x82", 2, "a\xe2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.n), c.prefix) << testing::PrintToString(c.text) << " " << c.n;
  }
}

}  // namespace
}  // namespace pb
