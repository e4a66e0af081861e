#include "platform/linux/engine_environment.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace pb::platform::gtk {
namespace {

// Written only before other threads exist, read-only afterwards.
std::vector<std::string>& added_names() {
  static std::vector<std::string> names;
  return names;
}

// "NAME=value" of each variable taken away from the engine, in the form environ holds.
std::vector<std::string>& withheld_entries() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

void set_engine_default(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, value, 0) == 0) added_names().emplace_back(name);
}

void withhold_from_engine(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  withheld_entries().push_back(std::string(name) + "=" + value);
  unsetenv(name);
}

std::vector<char*> user_environment() {
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool ours = false;
    for (const std::string& added : added_names()) ours = ours || name == added;
    if (!ours) env.push_back(*entry);
  }
  for (std::string& entry : withheld_entries()) env.push_back(entry.data());
  env.push_back(nullptr);
  return env;
}

}  // namespace pb::platform::gtk
