/*
 * Exercises OwnedFd on both ends of a pipe, using fcntl(F_GETFD) to see whether a descriptor is
 * still open. Ownership is followed through move construction, move assignment, release and
 * explicit close. Each step checks that a descriptor is closed exactly once and that a moved-from
 * or released owner holds nothing.
 */
#include "platform/owned_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace pb {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(OwnedFd, ClosesOnceWhateverPathItTakes) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int a = ends[0];
  const int b = ends[1];
  {
    platform::OwnedFd first(a);
    platform::OwnedFd moved = std::move(first);
    // The moved-from owner is what this checks.
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.get(), a);
    platform::OwnedFd other(b);
    other = std::move(moved);  // `b` is closed here, `a` changes owner
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    EXPECT_EQ(other.get(), a);
  }
  EXPECT_FALSE(is_open(a));

  ASSERT_EQ(pipe(ends), 0);
  platform::OwnedFd kept(ends[0]);
  // release hands the descriptor back without closing it, so the test must close it itself.
  const int given_up = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(is_open(given_up));
  close(given_up);
  platform::OwnedFd closed(ends[1]);
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(closed.valid());
  EXPECT_FALSE(is_open(ends[1]));
  EXPECT_EQ(closed.close(), 0) << "a second close touches nothing";
}

}  // namespace
}  // namespace pb
