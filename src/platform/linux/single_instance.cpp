// One running instance per user: flock on a lock file (released by the kernel however the
// holder ends, so no stale lock survives a crash) and a Unix socket for the hand-over.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "platform/linux/error_text.h"

namespace pb::platform {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

// A folder the user alone owns and can enter: neither a link nor open to others.
bool is_private_dir(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// Where the socket is bound or reached. A path too long for `sun_path` (a long home folder) is
// reached through a descriptor of its folder, as "/proc/self/fd/<n>/<name>": the socket file
// stays where it is, in the user's private folder and under that folder's permissions, so no
// other user can take it or reach it; a name in the abstract namespace would have neither guard.
struct SocketAddress {
  sockaddr_un addr{};
  OwnedFd folder;  // held while the address is used
};

std::expected<SocketAddress, std::string> socket_address(const std::string& path) {
  SocketAddress where;
  where.addr.sun_family = AF_UNIX;
  std::string reach = path;
  if (path.size() >= sizeof where.addr.sun_path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::unexpected("socket path too long: " + path);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    where.folder = OwnedFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!where.folder) return std::unexpected(errno_text("cannot open " + folder));
    reach = "/proc/self/fd/" + std::to_string(where.folder.get()) + path.substr(slash);
    if (reach.size() >= sizeof where.addr.sun_path)
      return std::unexpected("socket name too long: " + path);
  }
  std::memcpy(where.addr.sun_path, reach.c_str(), reach.size() + 1);
  return where;
}

const sockaddr* as_sockaddr(const SocketAddress& where) {
  return reinterpret_cast<const sockaddr*>(&where.addr);
}

std::expected<OwnedFd, std::string> connect_to(const std::string& path) {
  auto where = socket_address(path);
  if (!where) return std::unexpected(where.error());
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  if (connect(fd.get(), as_sockaddr(*where), sizeof where->addr) != 0)
    return std::unexpected(errno_text("connect " + path));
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
      if (peer_is_same_user(fd->get())) write_all(fd->get(), text);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// $XDG_STATE_HOME, else ~/.local/state; relative values do not count, as for every XDG folder.
std::optional<std::string> state_home() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::string(home) + "/.local/state";
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return std::string(pw.pw_dir) + "/.local/state";
  return std::nullopt;
}

std::expected<InstanceMessage, std::string> parse_message(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::unexpected("unreadable hand-over message");
  InstanceMessage msg;
  if (auto it = j.find("args"); it != j.end() && it->is_array()) {
    for (const auto& a : *it)
      if (a.is_string()) msg.args.push_back(a.get<std::string>());
  }
  if (auto it = j.find("cwd"); it != j.end() && it->is_string()) msg.cwd = it->get<std::string>();
  return msg;
}

}  // namespace

std::expected<std::string, std::string> instance_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
    if (is_private_dir(run)) return std::string(run);
  }
  // Not the shared temporary folder: there another user could create the folder first and
  // keep this user's program from ever starting.
  const auto base = state_home();
  if (!base) return std::unexpected("no folder of the user's own for the single-instance lock");
  std::error_code ec;
  std::filesystem::create_directories(*base, ec);
  std::string dir = *base + "/pressborne";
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

  OwnedFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("cannot open " + lock_path));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + lock_path));
    lock.reset();
    hand_over(socket_path, message);
    return InstanceClaim{InstanceRole::Secondary, {}};
  }

  // Holding the lock, any socket file left is from a process that has ended.
  unlink(socket_path.c_str());
  auto where = socket_address(socket_path);
  if (!where) return std::unexpected(where.error());
  OwnedFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener || bind(listener.get(), as_sockaddr(*where), sizeof where->addr) != 0 ||
      chmod(socket_path.c_str(), 0600) != 0 || listen(listener.get(), 8) != 0)
    return std::unexpected(errno_text("cannot listen on " + socket_path));
  return InstanceClaim{InstanceRole::Primary,
                       InstanceGuard{std::move(lock), std::move(listener), socket_path}};
}

std::expected<std::optional<InstancePeer>, std::string> accept_instance_peer(
    const InstanceGuard& guard) {
  OwnedFd fd(accept4(guard.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return std::nullopt;
    return std::unexpected(errno_text("accept"));
  }
  if (!peer_is_same_user(fd.get()))
    return std::unexpected("refused a connection from another user");
  return InstancePeer{std::move(fd), {}};
}

std::expected<std::optional<InstanceMessage>, std::string> read_instance_peer(InstancePeer& peer) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(peer.connection.get(), buf, sizeof buf);
    if (n > 0) {
      if (peer.received.size() + static_cast<std::size_t>(n) > kMaxMessage)
        return std::unexpected("hand-over message too long");
      peer.received.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(errno_text("read"));
  }
  auto msg = parse_message(peer.received);
  if (!msg) return std::unexpected(msg.error());
  return std::move(*msg);
}

void release_single_instance(InstanceGuard& guard) {
  if (guard.listener) {
    guard.listener.reset();
    unlink(guard.socket_path.c_str());
  }
  guard.lock.reset();
  guard.socket_path.clear();
}

}  // namespace pb::platform
