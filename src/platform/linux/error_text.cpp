#include "platform/linux/error_text.h"

#include <cerrno>
#include <cstring>

namespace pb::platform {

namespace {

// strerror_r comes in two shapes; the overloads take whichever the C library declares.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) { return result; }

}  // namespace

std::string error_text(int code) {
  char buffer[256] = {};
  return message_of(strerror_r(code, buffer, sizeof buffer), buffer);
}

std::string errno_text(const std::string& what) {
  const int code = errno;
  return what + ": " + error_text(code);
}

}  // namespace pb::platform
