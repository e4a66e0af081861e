#pragma once
// Just enough UTF-8 to check texts that come from outside (stored rows, the configuration file)
// and to cut or trim texts by characters rather than bytes.
#include <cstddef>
#include <string_view>

namespace pb {

// Length in bytes of the well-formed UTF-8 sequence that starts at `pos`; 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The first `max_chars` Unicode scalar values of the text, never splitting one; a byte that is
// not part of a well-formed sequence counts as one character of its own.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// The text without characters of the Unicode White_Space property at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace pb
