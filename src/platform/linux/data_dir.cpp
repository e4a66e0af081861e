#include "platform/data_dir.h"

#include <cstdlib>

namespace pb::platform {

std::optional<std::string> user_data_base() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share";
  }
  return std::nullopt;
}

}  // namespace pb::platform
