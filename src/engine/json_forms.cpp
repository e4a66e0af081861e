#include "engine/json_forms.h"

namespace pb {

Json to_json_value(const TodayStats& s) {
  Json j = Json::object();
  j["date"] = s.date;
  j["keypresses"] = s.keypresses;
  j["clicks"] = s.clicks;
  j["words"] = s.words;
  return j;
}

Json to_json_value(const KeyCount& k) {
  Json j = Json::object();
  j["key"] = k.key;
  j["count"] = k.count;
  return j;
}

std::string dump_compact(const Json& j) {
  // Labels and names come from outside (stored rows, the page); bad UTF-8 must not end the
  // program, so it is replaced rather than thrown on.
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

std::string to_json(const TodayStats& s) { return dump_compact(to_json_value(s)); }
std::string to_json(const KeyCount& k) { return dump_compact(to_json_value(k)); }

}  // namespace pb
