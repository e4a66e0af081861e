#include "panel/command_args.h"

#include <limits>

#include "engine/json_member.h"

namespace pb {
namespace {

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view expected) {
  std::string text = "invalid argument `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: expected ";
  text += expected;
  return text;
}

}  // namespace

Json parse_args(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return Json::object();
  return value;
}

std::expected<std::optional<std::int64_t>, std::string> take_optional_int64(
    const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find_member(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  // A number written with a fraction or an exponent parses as a float, whatever its value.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    return std::optional<std::int64_t>{v->get<std::int64_t>()};
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<std::int64_t>{static_cast<std::int64_t>(u)};
    }
  }
  return std::unexpected(invalid_argument(command, key, "a 64-bit integer or null"));
}

std::expected<bool, std::string> take_bool(const Json& args, std::string_view command,
                                           std::string_view key) {
  const auto* v = find_member_as<Json::boolean_t>(args, key);
  if (v == nullptr) return std::unexpected(invalid_argument(command, key, "a boolean"));
  return *v;
}

std::expected<std::string, std::string> take_string(const Json& args, std::string_view command,
                                                    std::string_view key) {
  const auto* v = find_member_as<Json::string_t>(args, key);
  if (v == nullptr) return std::unexpected(invalid_argument(command, key, "a string"));
  return *v;
}

}  // namespace pb
