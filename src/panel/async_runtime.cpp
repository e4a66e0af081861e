#include "panel/async_runtime.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace pb {
namespace {

// A queue served by threads that are started as the queue needs them, up to `max_threads`.
// Threads are detached: the runtime lives as long as the process.
struct Pool {
  explicit Pool(std::size_t max) : max_threads(max) {}
  const std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

void serve(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return !pool.queue.empty(); });
    --pool.idle;
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job captured before waiting again
    lock.lock();
  }
}

void submit(Pool& pool, std::function<void()> job) {
  std::lock_guard lock(pool.mutex);
  pool.queue.push_back(std::move(job));
  if (pool.idle < pool.queue.size() && pool.threads < pool.max_threads) {
    ++pool.threads;
    std::thread([&pool] { serve(pool); }).detach();
  }
  pool.wake.notify_one();
}

Pool& workers() {
  static Pool* pool = new Pool(2);
  return *pool;
}

Pool& blocking_pool() {
  // Every blocking job here is one network exchange bounded by its own time-out, so a generous
  // ceiling keeps a burst of page calls from queueing behind each other.
  static Pool* pool = new Pool(32);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) { submit(workers(), std::move(task)); }

void spawn_blocking_raw(std::function<void()> job) { submit(blocking_pool(), std::move(job)); }

}  // namespace pb
