// The default URL handler through xdg-open, found on PATH and started with an argument vector:
// no shell ever sees the address.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include "platform/launcher.h"
#include "platform/linux/engine_environment.h"
#include "platform/thread.h"

namespace pb::platform {
namespace {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
  // An argument vector cannot carry a NUL; cutting the address there would open another one.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(os_error_text(EINVAL));

  std::string program = "xdg-open";
  std::string address(url);
  char* argv[] = {program.data(), address.data(), nullptr};
  // The handler starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // The browser it may start gets the user's environment, not the one set for our web view.
  std::vector<char*> env = gtk::user_environment();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  // The handler is not waited for, but it is reaped once it ends so it leaves no zombie. The
  // handler has started either way: a reaper that cannot be started only leaves the zombie.
  (void)spawn_detached([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace pb::platform
