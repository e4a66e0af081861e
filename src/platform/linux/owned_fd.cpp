#include "platform/owned_fd.h"

#include <unistd.h>

namespace pb::platform {

void OwnedFd::reset(int fd) {
  // Linux releases the descriptor even when close fails, so it is never closed a second time.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OwnedFd::close() {
  if (fd_ < 0) return 0;
  return ::close(release());
}

}  // namespace pb::platform
