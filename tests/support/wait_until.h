#pragma once
// Waiting for what another thread or process does: the condition is looked at again and again
// until it holds, so that a loaded machine makes a test slower, never wrong.
#include <chrono>
#include <thread>

namespace pb::test {

// Looks at `done` every 10 ms until it returns true or `limit` has passed; whether it held. The
// limit only ends a test that would otherwise hang: it is no speed requirement.
template <typename Condition>
bool wait_until(Condition&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pb::test
