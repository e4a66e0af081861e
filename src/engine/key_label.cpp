#include "engine/key_label.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace pb {

namespace {

struct FixedLabel {
  std::uint16_t vk;
  std::string_view label;
};

// Codes with a fixed name, in ascending code order for the lookup's bisection. Main and keypad
// Enter report the same code.
constexpr FixedLabel kFixedLabels[] = {
    {0x08, "Backspace"}, {0x09, "Tab"},          {0x0D, "Enter"},     {0x13, "Pause"},
    {0x14, "Caps"},      {0x1B, "Esc"},          {0x20, "Space"},     {0x21, "PageUp"},
    {0x22, "PageDown"},  {0x23, "End"},          {0x24, "Home"},      {0x25, "\u2190"},
    {0x26, "\u2191"},    {0x27, "\u2192"},       {0x28, "\u2193"},    {0x2C, "PrintScreen"},
    {0x2D, "Insert"},    {0x2E, "Del"},          {0x5B, "Win"},       {0x6A, "KpMultiply"},
    {0x6B, "KpPlus"},    {0x6D, "KpMinus"},      {0x6E, "KpDelete"},  {0x6F, "KpDivide"},
    {0x90, "NumLock"},   {0x91, "ScrollLock"},   {0xA0, "Shift"},     {0xA1, "Shift"},
    {0xA2, "Ctrl"},      {0xA3, "Ctrl"},         {0xA4, "Alt"},       {0xA5, "Alt"},
    {0xBA, "SemiColon"}, {0xBB, "Equal"},        {0xBC, "Comma"},     {0xBD, "Minus"},
    {0xBE, "Dot"},       {0xBF, "Slash"},        {0xC0, "BackQuote"}, {0xDB, "LeftBracket"},
    {0xDC, "BackSlash"}, {0xDD, "RightBracket"}, {0xDE, "Quote"},     {0xE2, "IntlBackslash"},
};
static_assert(std::ranges::is_sorted(kFixedLabels, {}, &FixedLabel::vk));

// The label of a code with a fixed name; empty for codes without one.
constexpr std::string_view fixed_label(std::uint16_t vk) {
  const auto* row = std::ranges::lower_bound(kFixedLabels, vk, {}, &FixedLabel::vk);
  return row != std::end(kFixedLabels) && row->vk == vk ? row->label : std::string_view{};
}

}  // namespace

std::string key_label(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return std::string(1, static_cast<char>('0' + (vk - 0x30)));
  if (vk >= 0x41 && vk <= 0x5A) return std::string(1, static_cast<char>('A' + (vk - 0x41)));
  if (vk >= 0x60 && vk <= 0x69) return "Kp" + std::string(1, static_cast<char>('0' + (vk - 0x60)));
  if (vk >= 0x70 && vk <= 0x7B) return "F" + std::to_string(vk - 0x70 + 1);
  if (const std::string_view label = fixed_label(vk); !label.empty()) return std::string(label);
  return "Unknown(" + std::to_string(vk) + ")";
}

}  // namespace pb
