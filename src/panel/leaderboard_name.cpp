#include "panel/leaderboard_name.h"

namespace pb {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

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
