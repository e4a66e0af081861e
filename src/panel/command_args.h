#pragma once
// Taking a command's arguments from the page's JSON: what is accepted and what is refused.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json_forms.h"

namespace pb {

// The page's argument text as a value; anything that is not a JSON object (unparsable text
// included) counts as an object without members.
Json parse_args(std::string_view text);

// Each gives the value of `key`, or the invalid-argument error text that names the command and
// the key. An absent key or null is "absent" for the optional integer and refused for the rest.
std::expected<std::optional<std::int64_t>, std::string> take_optional_int64(
    const Json& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> take_bool(const Json& args, std::string_view command,
                                           std::string_view key);
std::expected<std::string, std::string> take_string(const Json& args, std::string_view command,
                                                    std::string_view key);

}  // namespace pb
