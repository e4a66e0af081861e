// Threads through pthreads, so that the stack size can be set and failures come back as values.
#include <pthread.h>

#include <memory>

#include "platform/linux/error_text.h"
#include "platform/thread.h"

namespace pb::platform {

namespace {

// Takes back ownership of the heap copy that start made, so it is deleted once the body returns.
void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

std::expected<pthread_t, std::string> start(std::function<void()> body,
                                            std::optional<std::size_t> stack_size, bool detached) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(error_text(rc));
  int rc = 0;
  // A failure here, such as a size below the system minimum, skips the later steps and reaches the
  // error path below.
  if (stack_size) rc = pthread_attr_setstacksize(&attr, *stack_size);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  // Handed to the new thread only when pthread_create succeeds; on any failure it is still ours
  // and is deleted below.
  auto* arg = new std::function<void()>(std::move(body));
  if (rc == 0) rc = pthread_create(&tid, &attr, thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(error_text(rc));
  }
  return tid;
}

}  // namespace

// No id is kept, so the thread is never joined and its resources go back when it ends.
std::expected<void, std::string> spawn_detached(std::function<void()> body,
                                                std::optional<std::size_t> stack_size) {
  auto tid = start(std::move(body), stack_size, true);
  if (!tid) return std::unexpected(tid.error());
  return {};
}

// Blocks until the body has returned, so the body runs on a stack of the given size while the
// caller waits.
std::expected<void, std::string> run_on_thread(std::function<void()> body, std::size_t stack_size) {
  auto tid = start(std::move(body), stack_size, false);
  if (!tid) return std::unexpected(tid.error());
  if (int rc = pthread_join(*tid, nullptr); rc != 0) return std::unexpected(error_text(rc));
  return {};
}

}  // namespace pb::platform
