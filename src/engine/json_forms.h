#pragma once
// Compact JSON forms of the records: members in field order, counts with all their digits,
// strings in UTF-8 with only the quotation mark, the backslash and control characters escaped.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/records.h"

namespace pb {

using Json = nlohmann::ordered_json;

Json to_json_value(const TodayStats& s);
Json to_json_value(const KeyCount& k);

// Compact text of any JSON value; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& j);

std::string to_json(const TodayStats& s);
std::string to_json(const KeyCount& k);

// A list of records as one JSON array, each record in its own form.
template <typename Record>
std::string to_json(const std::vector<Record>& rows) {
  Json array = Json::array();
  for (const auto& row : rows) array.push_back(to_json_value(row));
  return dump_compact(array);
}

}  // namespace pb
