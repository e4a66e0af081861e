#pragma once
// What the page got back for one command call: the first answer, how many answers came, and on
// which thread the first one was given.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pb::test {

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  bool resolved = false;
  std::string text;
  std::thread::id thread;

  void take(bool ok, std::string t) {
    std::lock_guard lock(mutex);
    if (++count == 1) {
      resolved = ok;
      text = std::move(t);
      thread = std::this_thread::get_id();
    }
    cv.notify_all();
  }

  // Waits for the first answer; false when none came within `deadline`.
  bool wait(std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, deadline, [&] { return count > 0; });
  }
};

}  // namespace pb::test
