/*
 * Tests the single-instance guard. The first claim becomes Primary and listens on a Unix socket,
 * and a later claim becomes Secondary and hands its arguments and working folder over. Each test
 * points XDG_RUNTIME_DIR, XDG_STATE_HOME, HOME or TMPDIR at temporary folders through scoped
 * overrides. receive mirrors the main loop: it polls the listener, accepts one peer, then polls
 * and reads until read_instance_peer yields a whole message. Further tests cover a killed holder,
 * the folder chosen without a private runtime folder, a long home path, other users, partial
 * messages and unusable ones.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace pb {
namespace {

// Also the socket's base name: the long-home test expects the file com.pressborne.app.sock.
constexpr std::string_view kId = "com.pressborne.app";
constexpr uid_t kOtherUser = 65534;  // nobody

// A private runtime folder for the length of one test.
struct RuntimeDir {
  test::TempDir dir;
  test::EnvScope run{"XDG_RUNTIME_DIR", dir.path().string()};
  // A runtime folder open to others is passed over, as the fallback test shows for mode 0777, so
  // 0700 is set here to keep this one in use.
  RuntimeDir() { chmod(dir.path().c_str(), 0700); }
};

// Waits up to five seconds. poll returns 1 only when the single descriptor is ready; a timeout (0)
// or an error (-1) both count as not readable.
bool wait_readable(int fd, int ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// What the main loop does with one connection: wait until the descriptor is readable, read.
std::expected<platform::InstanceMessage, std::string> receive(const platform::InstanceGuard& g) {
  if (!wait_readable(g.listener.get())) return std::unexpected("no connection");
  auto peer = platform::accept_instance_peer(g);
  if (!peer) return std::unexpected(peer.error());
  if (!*peer) return std::unexpected("nothing pending");
  // A read gives an empty optional while the message is still incomplete, so the loop waits for
  // more data each time; an error or a whole message ends it.
  for (;;) {
    if (!wait_readable((*peer)->connection.get())) return std::unexpected("no message");
    auto got = platform::read_instance_peer(**peer);
    if (!got) return std::unexpected(got.error());
    if (*got) return std::move(**got);
  }
}

int connect_unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy leaves the last byte of sun_path zero, so a longer path is cut rather than left
  // unterminated; a failed connect gives -1.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs `body` in a child process as another user; its return value is the child's status.
int as_other_user(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // The group is dropped before the user, because once the user is no longer root the group can
    // no longer be changed. Exit code 90 marks that failure, and 99 below means the child did not
    // exit normally.
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(90);
    // _exit keeps the forked copy of the test runner from running exit handlers.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(SingleInstance, SecondClaimHandsItsCommandLineToTheFirst) {
  RuntimeDir run;
  auto first = platform::claim_single_instance(kId, {{"pressborne"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, platform::InstanceRole::Primary);
  struct stat st{};
  ASSERT_EQ(stat(first->guard.socket_path.c_str(), &st), 0);
  // Mode 0600 on the socket file leaves only its owner able to connect.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An argument with a space and one with non-ASCII letters check that each argument arrives whole
  // and unchanged.
  const platform::InstanceMessage msg{{"pressborne", "--x", "two words", "ünï"}, "/some/where"};
  auto second = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, platform::InstanceRole::Secondary);

  auto got = receive(first->guard);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->args, msg.args);
  EXPECT_EQ(got->cwd, msg.cwd);

  // Moved, the guard still holds the lock; released, the next claim is the first again.
  platform::InstanceGuard moved = std::move(first->guard);
  // The moved guard still owns the lock, so this claim becomes Secondary, and its message waits on
  // the socket that receive(moved) then reads.
  auto while_moved = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(while_moved);
  EXPECT_EQ(while_moved->role, platform::InstanceRole::Secondary);
  ASSERT_TRUE(receive(moved));
  platform::release_single_instance(moved);
  EXPECT_NE(access(moved.socket_path.c_str(), F_OK), 0);
  auto again = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role, platform::InstanceRole::Primary);
  platform::release_single_instance(again->guard);
}

TEST(SingleInstance, KilledHolderLeavesNoStaleLock) {
  RuntimeDir run;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports its role through the pipe, 'P' for Primary, then pause keeps it holding
    // the lock until SIGKILL.
    auto claim = platform::claim_single_instance(kId, {});
    const char ok = claim && claim->role == platform::InstanceRole::Primary ? 'P' : 'x';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'P');
  // While the child holds it, this process is the second one.
  auto while_held = platform::claim_single_instance(kId, {{"pb"}, "/"});
  ASSERT_TRUE(while_held);
  EXPECT_EQ(while_held->role, platform::InstanceRole::Secondary);

  // SIGKILL runs no cleanup, so the successful claim afterwards shows the lock ends with the
  // holding process.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The lock file and the socket file are still there, yet the guard is free.
  auto after = platform::claim_single_instance(kId, {});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->role, platform::InstanceRole::Primary);
  platform::release_single_instance(after->guard);
}

TEST(SingleInstance, WithoutAPrivateRuntimeFolderTheStateFolderIsUsed) {
  test::TempDir home;
  test::TempDir tmp;
  test::TempDir open_runtime;
  // Mode 0777 opens this runtime folder to others, and the second case expects it to be passed
  // over for the state folder.
  chmod(open_runtime.path().c_str(), 0777);
  const std::string state = home.file("state");
  // Each case gives the runtime folder, the state home and the folder expected. Unset or relative
  // values are skipped: with a relative XDG_RUNTIME_DIR and no state home, or a relative
  // XDG_STATE_HOME, the result is HOME/.local/state/pressborne.
  struct Case {
    std::optional<std::string> runtime, state_home;
    std::string expected;
  } cases[] = {
      {std::nullopt, state, state + "/pressborne"},
      {open_runtime.path().string(), state, state + "/pressborne"},
      {"relative/run", std::nullopt, home.file(".local/state/pressborne")},
      {std::nullopt, "relative/state", home.file(".local/state/pressborne")},
  };
  test::EnvScope home_env("HOME", home.path().string());
  test::EnvScope tmp_env("TMPDIR", tmp.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    test::EnvScope run("XDG_RUNTIME_DIR", c.runtime);
    test::EnvScope st("XDG_STATE_HOME", c.state_home);
    auto where = platform::instance_dir();
    ASSERT_TRUE(where) << where.error();
    EXPECT_EQ(*where, c.expected);
    struct stat info{};
    ASSERT_EQ(lstat(where->c_str(), &info), 0);
    // The first two cases share one folder, so 0700 must hold both when it is created and when it
    // already exists.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // TMPDIR points at an empty folder, and it staying empty shows that no case wrote there.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the shared temporary folder was used";

  // A folder of that name that others may enter is refused, not used.
  test::EnvScope run("XDG_RUNTIME_DIR", std::nullopt);
  test::EnvScope st("XDG_STATE_HOME", state);
  // With the runtime folder unset and this folder opened to 0755, the result is a failure, not
  // some other folder.
  chmod((state + "/pressborne").c_str(), 0755);
  EXPECT_FALSE(platform::instance_dir());
}

// A home folder far longer than a socket address can hold, and no runtime folder: the socket
// still lives in the user's private state folder, and a later start still reaches it.
TEST(SingleInstance, AHomeOfAnyLengthStillHasItsInstance) {
  test::TempDir base;
  std::string home = base.path().string();
  while (home.size() < 200) home += "/a-rather-long-folder-name";
  // Exactly 200 characters. With "/.local/state/pressborne/com.pressborne.app.sock" added, the
  // path is well over the 108 bytes of sun_path on Linux.
  home.resize(200);
  std::filesystem::create_directories(home);
  ASSERT_EQ(home.size(), 200u);
  test::EnvScope run("XDG_RUNTIME_DIR", std::nullopt);
  test::EnvScope state("XDG_STATE_HOME", std::nullopt);
  test::EnvScope home_env("HOME", home);

  auto first = platform::claim_single_instance(kId, {{"pressborne"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, platform::InstanceRole::Primary);
  const std::string socket_path = home + "/.local/state/pressborne/com.pressborne.app.sock";
  // The guard reports the full path, and the file there is a real socket with mode 0600.
  EXPECT_EQ(first->guard.socket_path, socket_path);
  struct stat st{};
  ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const platform::InstanceMessage msg{{"pressborne", "--again"}, home};
  auto second = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, platform::InstanceRole::Secondary);
  auto got = receive(first->guard);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->args, msg.args);
  EXPECT_EQ(got->cwd, home);

  platform::release_single_instance(first->guard);
  // Release removed the socket file, so lstat now fails.
  EXPECT_NE(lstat(socket_path.c_str(), &st), 0);
}

TEST(SingleInstance, OtherUsersCanNeitherBlockNorReachIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir home;
  test::TempDir tmp;
  // 01777 is the sticky, world-writable mode of a shared temporary folder, which lets the other
  // user create a folder in it.
  chmod(tmp.path().c_str(), 01777);
  test::EnvScope run("XDG_RUNTIME_DIR", std::nullopt);
  test::EnvScope state("XDG_STATE_HOME", std::nullopt);
  test::EnvScope home_env("HOME", home.path().string());
  test::EnvScope tmp_env("TMPDIR", tmp.path().string());
  // Another user creates the folders in the shared temporary folder first.
  const std::string squat = tmp.file("pressborne-" + std::to_string(getuid()));
  // The squatting folder is named "pressborne-" plus this user's id. The claim below must still be
  // Primary despite it.
  ASSERT_EQ(as_other_user([&] { return mkdir(squat.c_str(), 0700) == 0 ? 0 : 1; }), 0);

  auto claim = platform::claim_single_instance(kId, {});
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_EQ(claim->role, platform::InstanceRole::Primary);
  const std::string socket_path = claim->guard.socket_path;
  EXPECT_EQ(as_other_user([&] { return connect_unix(socket_path) < 0 ? 0 : 1; }), 0)
      << "another user reached the socket";

  // Should the folder and the socket be opened up by mistake, a peer of another user is still
  // refused.
  const std::string dir = socket_path.substr(0, socket_path.rfind('/'));
  // 0711 lets others pass through the folder and 0666 lets them write to the socket, so the
  // connect succeeds. The refusal must then come from accept_instance_peer.
  chmod(dir.c_str(), 0711);
  chmod(socket_path.c_str(), 0666);
  EXPECT_EQ(as_other_user([&] {
              const int fd = connect_unix(socket_path);
              if (fd < 0) return 1;
              const char msg[] = R"({"args":["x"],"cwd":"/"})";
              (void)!write(fd, msg, sizeof msg - 1);
              close(fd);
              return 0;
            }),
            0);
  ASSERT_TRUE(wait_readable(claim->guard.listener.get()));
  auto peer = platform::accept_instance_peer(claim->guard);
  // The accept gives an error that names another user instead of a peer, so the message that was
  // written is never read.
  ASSERT_FALSE(peer);
  EXPECT_NE(peer.error().find("another user"), std::string::npos) << peer.error();
  platform::release_single_instance(claim->guard);
}

TEST(SingleInstance, ReadingNeverWaitsForAPeer) {
  RuntimeDir run;
  auto claim = platform::claim_single_instance(kId, {});
  ASSERT_TRUE(claim) << claim.error();
  const platform::InstanceGuard& guard = claim->guard;

  // With nothing pending, the accept gives success with an empty optional instead of blocking.
  auto none = platform::accept_instance_peer(guard);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "a connection without anyone connecting";

  // A peer that connects and then says nothing, or only part of its message, is not waited for.
  const int client = connect_unix(guard.socket_path);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(wait_readable(guard.listener.get()));
  auto peer = platform::accept_instance_peer(guard);
  ASSERT_TRUE(peer && *peer);
  // A connected peer that has sent nothing yields neither a message nor an error.
  auto got = platform::read_instance_peer(**peer);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);
  const std::string text = R"({"args":["pressborne","a"],"cwd":"/tmp"})";
  // Only the first 10 bytes are sent, and the read must return an empty optional rather than block
  // for the rest.
  ASSERT_EQ(write(client, text.data(), 10), 10);
  ASSERT_TRUE(wait_readable((*peer)->connection.get()));
  got = platform::read_instance_peer(**peer);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);

  // The rest and the end of the connection complete it.
  ASSERT_EQ(write(client, text.data() + 10, text.size() - 10),
            static_cast<ssize_t>(text.size() - 10));
  close(client);
  ASSERT_TRUE(wait_readable((*peer)->connection.get()));
  got = platform::read_instance_peer(**peer);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  // The JSON text is parsed into two arguments and the folder "/tmp".
  EXPECT_EQ((*got)->args, (std::vector<std::string>{"pressborne", "a"}));
  EXPECT_EQ((*got)->cwd, "/tmp");
  platform::release_single_instance(claim->guard);
}

TEST(SingleInstance, UnusableMessagesAreErrors) {
  RuntimeDir run;
  auto claim = platform::claim_single_instance(kId, {});
  ASSERT_TRUE(claim) << claim.error();
  // (1 << 20) + 10 characters plus the brackets and quotes: 1048590 bytes of text in all.
  const std::string too_long = "[\"" + std::string((1 << 20) + 10, 'x') + "\"]";
  // Empty text, text that is not JSON, a bare array without args or cwd, and the oversized text
  // must each make receive fail.
  for (const std::string& text :
       {std::string(), std::string("not json"), std::string(R"(["a"])"), too_long}) {
    SCOPED_TRACE(text.substr(0, 20));
    // The writer runs in its own process so that a write blocked on a full socket buffer cannot
    // stall the reader. It always exits 0, and only what receive reports is checked.
    const pid_t writer = fork();
    if (writer == 0) {
      const int fd = connect_unix(claim->guard.socket_path);
      std::size_t done = 0;
      while (fd >= 0 && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    auto got = receive(claim->guard);
    EXPECT_FALSE(got);
    // The writer may still be writing once receive has given up, so it is killed and then reaped
    // before the next case.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
  }
  platform::release_single_instance(claim->guard);
}

}  // namespace
}  // namespace pb
