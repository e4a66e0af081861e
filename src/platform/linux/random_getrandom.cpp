/*
 * Fills 16 bytes from the kernel's random source with getrandom, looping over short reads and
 * interrupted calls; any other error is returned as text.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/linux/error_text.h"

namespace pb::platform {

std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace pb::platform
