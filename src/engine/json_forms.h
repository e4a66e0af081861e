#pragma once
// Compact JSON forms of the records: members in field order, counts with all their digits,
// strings in UTF-8 with only the quotation mark, the backslash and control characters escaped.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/records.h"

namespace pb {

using Json = nlohmann::ordered_json;

Json to_json_value(const TodayStats& s);
Json to_json_value(const KeyCount& k);

// Compact text of any JSON value; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& j);

std::string to_json(const TodayStats& s);
std::string to_json(const KeyCount& k);
std::string to_json(const std::vector<TodayStats>& rows);
std::string to_json(const std::vector<KeyCount>& keys);

}  // namespace pb
