#include "engine/utf8_text.h"

#include <cstdint>

namespace pb {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of the well-formed sequence at `pos` whose length is `len`.
char32_t decode(std::string_view s, std::size_t pos, std::size_t len) {
  const unsigned char lead = byte_at(s, pos);
  if (len == 1) return lead;
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte_at(s, pos + i) & 0x3F);
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const unsigned char b0 = byte_at(s, pos);
  std::size_t len = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(byte_at(s, pos + i))) return 0;
  }
  const unsigned char b1 = byte_at(s, pos + 1);
  if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
  if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
  if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
  if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8_sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) {
    const std::size_t len = utf8_sequence_length(s, pos);
    pos += len == 0 ? 1 : len;
  }
  return s.substr(0, pos);
}

std::string_view trim_unicode_space(std::string_view s) {
  // Leading: walk forward one character at a time.
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t len = utf8_sequence_length(s, begin);
    if (len == 0 || !is_white_space(decode(s, begin, len))) break;
    begin += len;
  }
  // Trailing: step back to the start of the last character.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(byte_at(s, start)) && end - start < 4) --start;
    const std::size_t len = utf8_sequence_length(s, start);
    if (len != end - start || !is_white_space(decode(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace pb
