#pragma once
// The leaderboard name rule: the typed name trimmed with trim_unicode_space (engine/utf8_text.h),
// then 2 to 24 characters.
#include <cstddef>
#include <string_view>

namespace pb {

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

bool is_valid_leaderboard_name(std::string_view trimmed);

}  // namespace pb
