// One running instance per user: flock on a lock file (released by the kernel however the
// holder ends, so no stale lock survives a crash) and a Unix socket for the hand-over.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace pb::platform {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder the user alone owns and can enter: neither a link nor open to others.
bool is_private_dir(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

std::expected<int, std::string> connect_to(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto err = errno_text("connect " + path);
    close(fd);
    return std::unexpected(err);
  }
  return fd;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The running instance may still be between taking the lock and listening: try for a while.
void hand_over(const std::string& socket_path, const InstanceMessage& message) {
  const std::string text = nlohmann::json{{"args", message.args}, {"cwd", message.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (auto fd = connect_to(socket_path)) {
      if (peer_is_same_user(*fd)) write_all(*fd, text);
      close(*fd);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::expected<std::string, std::string> instance_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
    if (is_private_dir(run)) return std::string(run);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  std::string dir = base + "/pressborne-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir));
  if (!is_private_dir(dir)) return std::unexpected(dir + " is not a private folder of this user");
  return dir;
}

std::expected<InstanceClaim, std::string> claim_single_instance(std::string_view app_id,
                                                                const InstanceMessage& message) {
  auto dir = instance_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string base = *dir + "/" + std::string(app_id);
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("cannot open " + lock_path));
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return std::unexpected(errno_text("cannot lock " + lock_path));
    }
    hand_over(socket_path, message);
    return InstanceClaim{InstanceRole::Secondary, {}};
  }

  // Holding the lock, any socket file left is from a process that has ended.
  unlink(socket_path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) {
    close(lock_fd);
    return std::unexpected("socket path too long: " + socket_path);
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(socket_path.c_str(), 0600) != 0 || listen(listen_fd, 8) != 0) {
    auto err = errno_text("cannot listen on " + socket_path);
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return std::unexpected(err);
  }
  return InstanceClaim{InstanceRole::Primary, InstanceGuard{lock_fd, listen_fd, socket_path}};
}

std::expected<InstanceMessage, std::string> accept_instance_message(const InstanceGuard& guard) {
  int fd = accept4(guard.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("accept"));
  if (!peer_is_same_user(fd)) {
    close(fd);
    return std::unexpected("refused a connection from another user");
  }
  std::string text;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxMessage) break;
  }
  close(fd);
  auto j = nlohmann::json::parse(text, nullptr, false);
  InstanceMessage msg;
  if (j.is_object() && j.contains("args") && j["args"].is_array()) {
    for (const auto& a : j["args"])
      if (a.is_string()) msg.args.push_back(a.get<std::string>());
  }
  if (j.is_object() && j.contains("cwd") && j["cwd"].is_string()) msg.cwd = j["cwd"];
  if (!j.is_object()) return std::unexpected("unreadable hand-over message");
  return msg;
}

void release_single_instance(InstanceGuard& guard) {
  if (guard.listen_fd >= 0) {
    close(guard.listen_fd);
    unlink(guard.socket_path.c_str());
  }
  if (guard.lock_fd >= 0) close(guard.lock_fd);
  guard = {};
}

}  // namespace pb::platform
