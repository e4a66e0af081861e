#pragma once
// The leaderboard name rule: trimmed of white space at both ends, 2 to 24 characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace pb {

// Removes every character with the Unicode White_Space property from both ends of `text`
// (valid UTF-8); white space inside stays.
std::string trim_white_space(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

bool is_valid_leaderboard_name(std::string_view trimmed);

}  // namespace pb
