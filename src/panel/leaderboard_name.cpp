#include "panel/leaderboard_name.h"

#include <cstdint>

namespace pb {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character that starts at `pos`; the text is valid UTF-8.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n && pos + i < s.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  length = n;
  return c;
}

// The start of the character that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(s[pos]))) --pos;
  return pos;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = start_before(text, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (char ch : text) {
    if (!is_continuation(static_cast<unsigned char>(ch))) ++count;
  }
  return count;
}

bool is_valid_leaderboard_name(std::string_view trimmed) {
  std::size_t n = count_scalar_values(trimmed);
  return n >= 2 && n <= 24;
}

}  // namespace pb
