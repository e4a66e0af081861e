#include "platform/linux/display_setup.h"

namespace pb::platform::x11 {

std::unique_lock<std::mutex> hold_display_setup() {
  static std::mutex setup;
  return std::unique_lock(setup);
}

}  // namespace pb::platform::x11
