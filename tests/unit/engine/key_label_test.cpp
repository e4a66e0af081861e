/*
 * Checks key_label, which turns a 16-bit virtual-key code into the label the key map uses as its
 * key. The cases are sampled rows of its table, the Unknown(decimal) fallback, and a sweep of all
 * 65536 codes for length and characters.
 */
#include "engine/key_label.h"

#include <gtest/gtest.h>

#include <set>

namespace pb {
namespace {

TEST(KeyLabel, RowsOfTheTable) {
  struct Case {
    std::uint16_t vk;
    const char* label;
  };
  // Left and right codes share one label (0xA0 and 0xA1 are both Shift); ranges such as digits,
  // letters, keypad and F keys are checked only at a few points.
  const Case cases[] = {
      {0x08, "Backspace"},
      {0x09, "Tab"},
      {0x0D, "Enter"},
      {0x13, "Pause"},
      {0x14, "Caps"},
      {0x1B, "Esc"},
      {0x20, "Space"},
      {0x21, "PageUp"},
      {0x22, "PageDown"},
      {0x23, "End"},
      {0x24, "Home"},
      {0x25, "\u2190"},
      {0x26, "\u2191"},
      {0x27, "\u2192"},
      {0x28, "\u2193"},
      {0x2C, "PrintScreen"},
      {0x2D, "Insert"},
      {0x2E, "Del"},
      {0x30, "0"},
      {0x39, "9"},
      {0x41, "A"},
      {0x4D, "M"},
      {0x5A, "Z"},
      {0x5B, "Win"},
      {0x60, "Kp0"},
      {0x69, "Kp9"},
      {0x6A, "KpMultiply"},
      {0x6B, "KpPlus"},
      {0x6D, "KpMinus"},
      {0x6E, "KpDelete"},
      {0x6F, "KpDivide"},
      {0x70, "F1"},
      {0x78, "F9"},
      {0x79, "F10"},
      {0x7B, "F12"},
      {0x90, "NumLock"},
      {0x91, "ScrollLock"},
      {0xA0, "Shift"},
      {0xA1, "Shift"},
      {0xA2, "Ctrl"},
      {0xA3, "Ctrl"},
      {0xA4, "Alt"},
      {0xA5, "Alt"},
      {0xBA, "SemiColon"},
      {0xBB, "Equal"},
      {0xBC, "Comma"},
      {0xBD, "Minus"},
      {0xBE, "Dot"},
      {0xBF, "Slash"},
      {0xC0, "BackQuote"},
      {0xDB, "LeftBracket"},
      {0xDC, "BackSlash"},
      {0xDD, "RightBracket"},
      {0xDE, "Quote"},
      {0xE2, "IntlBackslash"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_label(c.vk), c.label) << "code " << c.vk;
}

TEST(KeyLabel, CodesWithoutARowAreUnknownWithTheirDecimalCode) {
  struct Case {
    std::uint16_t vk;
    const char* label;
  };
  // The generic 0x10 to 0x12 codes have no row although the sided 0xA0 to 0xA5 do, and codes above
  // 0xFF fall through as well.
  const Case cases[] = {
      {0x00, "Unknown(0)"},    {0x5C, "Unknown(92)"},      {0x5D, "Unknown(93)"},
      {0x7C, "Unknown(124)"},  {0x87, "Unknown(135)"},     {0x10, "Unknown(16)"},
      {0x11, "Unknown(17)"},   {0x12, "Unknown(18)"},      {0x0C, "Unknown(12)"},
      {0x6C, "Unknown(108)"},  {0xA6, "Unknown(166)"},     {0xB7, "Unknown(183)"},
      {0xDF, "Unknown(223)"},  {0xE7, "Unknown(231)"},     {0xFF, "Unknown(255)"},
      {0x100, "Unknown(256)"}, {0xFFFF, "Unknown(65535)"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_label(c.vk), c.label);
}

TEST(KeyLabel, EveryCodeGivesAShortLabelOfTheAllowedCharacters) {
  const std::set<std::string> arrows = {"\u2190", "\u2191", "\u2192", "\u2193"};
  // A uint32_t counter lets the loop stop: a uint16_t one would wrap from 0xFFFF to 0 and never
  // pass the bound.
  for (std::uint32_t vk = 0; vk <= 0xFFFF; ++vk) {
    const std::string label = key_label(static_cast<std::uint16_t>(vk));
    ASSERT_GE(label.size(), 1u);
    // 14 is the length of Unknown(65535), the longest fallback.
    ASSERT_LE(label.size(), 14u) << label;
    // Arrow labels are multi-byte UTF-8, so the per-byte check below would reject them.
    if (arrows.contains(label)) continue;
    for (char ch : label) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '(' || ch == ')')
          << "code " << vk << " label " << label;
    }
  }
}

}  // namespace
}  // namespace pb
