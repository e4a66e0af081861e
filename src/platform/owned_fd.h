#pragma once
// A file descriptor with one owner: closed when the owner lets go, moved and never copied, so
// no path can close it twice or forget it.

namespace pb::platform {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);

  // Closes it now and reports what close said (0, or -1 with errno set), for a caller that must
  // know whether written data reached the file.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace pb::platform
