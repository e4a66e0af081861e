#pragma once
// Reading members of JSON objects that come from outside (the page's arguments, server replies),
// where any member may be missing or of another type.
#include <string_view>

#include "engine/json_forms.h"

namespace pb {

// The member `key` of an object; null when `value` is not an object or has no such member.
inline const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

// The member's value when it is of the JSON type `T` (Json::string_t, Json::boolean_t, ...);
// null when it is missing or of another type.
template <typename T>
const T* find_member_as(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  return member == nullptr ? nullptr : member->get_ptr<const T*>();
}

}  // namespace pb
