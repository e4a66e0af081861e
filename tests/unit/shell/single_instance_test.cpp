/*
 * Exercises the single-instance guard kept in a per-user runtime folder named by XDG_RUNTIME_DIR.
 * The first claim becomes Primary and owns a socket. A later claim becomes Secondary and hands
 * over its arguments and working directory, which the primary reads with accept_instance_message.
 * A guard that was released, or whose holder was killed, can be claimed again. instance_dir passes
 * over a runtime folder open to everyone and uses a private folder under TMPDIR instead.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/test_support.h"

namespace pb {
namespace {

constexpr std::string_view kId = "com.pressborne.app";

TEST(SingleInstance, SecondClaimHandsItsCommandLineToTheFirst) {
  test::TempDir dir;
  // The runtime folder is made owner-only, since the last test shows that a folder open to others
  // is not used.
  chmod(dir.path().c_str(), 0700);
  test::EnvScope run("XDG_RUNTIME_DIR", dir.path().string());

  auto first = platform::claim_single_instance(kId, {{"pressborne"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, platform::InstanceRole::Primary);
  struct stat st {};
  ASSERT_EQ(stat(first->guard.socket_path.c_str(), &st), 0);
  // The socket file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An argument containing a blank and one with non-ASCII characters check that each argument
  // arrives whole and byte for byte.
  const platform::InstanceMessage msg{{"pressborne", "--x", "two words", "ünï"}, "/some/where"};
  auto second = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, platform::InstanceRole::Secondary);

  auto got = platform::accept_instance_message(first->guard);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->args, msg.args);
  EXPECT_EQ(got->cwd, msg.cwd);

  platform::release_single_instance(first->guard);
  auto again = platform::claim_single_instance(kId, msg);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role, platform::InstanceRole::Primary);
  platform::release_single_instance(again->guard);
}

TEST(SingleInstance, KilledHolderLeavesNoStaleLock) {
  test::TempDir dir;
  chmod(dir.path().c_str(), 0700);
  test::EnvScope run("XDG_RUNTIME_DIR", dir.path().string());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child claims the guard and writes 'P' on the pipe if it became Primary. It then waits in
  // pause() until it is killed, so a live process holds the lock.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = platform::claim_single_instance(kId, {});
    const char ok = claim && claim->role == platform::InstanceRole::Primary ? 'P' : 'x';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char got = 0;
  // This read blocks until the child has finished its claim, so the next claim is sure to meet a
  // held guard.
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'P');
  // While the child holds it, this process is the second one.
  auto while_held = platform::claim_single_instance(kId, {{"pb"}, "/"});
  ASSERT_TRUE(while_held);
  EXPECT_EQ(while_held->role, platform::InstanceRole::Secondary);

  // SIGKILL gives the child no chance to release the guard. waitpid waits until it has exited
  // before the parent claims again.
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

TEST(SingleInstance, RuntimeFolderOpenToOthersIsNotUsed) {
  test::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  test::TempDir tmp;
  test::EnvScope run("XDG_RUNTIME_DIR", dir.path().string());
  test::EnvScope tmpdir("TMPDIR", tmp.path().string());
  auto where = platform::instance_dir();
  ASSERT_TRUE(where) << where.error();
  // The fallback is TMPDIR joined with a name that carries the user id.
  EXPECT_EQ(*where, tmp.file("pressborne-" + std::to_string(getuid())));
  struct stat st {};
  // lstat reports the entry itself, not the target of a link, and its mode must be 0700.
  ASSERT_EQ(lstat(where->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder of that name that others may enter is refused, not used.
  chmod(where->c_str(), 0755);
  EXPECT_FALSE(platform::instance_dir());
}

}  // namespace
}  // namespace pb
