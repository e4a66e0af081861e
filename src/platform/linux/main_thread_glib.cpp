// Marshalling onto the GLib main context that the GTK main loop runs.
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/linux/main_thread.h"

namespace pb::platform::gtk {

namespace {

bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Always a source of the main context, never run on the calling thread: g_main_context_invoke
// would run it right here whenever the main thread does not hold the context, as in the exit
// sequence after the loop has ended, and GTK and WebKit would then be used from two threads.
// The work itself crosses threads in a queue of its own, under a mutex that exists before any
// thread does; the GLib source only wakes the main loop. The hand-over is thereby ordered by
// something that thread checkers can see, not only by GLib's internal locking, and each wake-up
// takes the oldest work, so work runs in the order it was handed over.
struct Handoff {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
};

Handoff& handoff() {
  static Handoff* h = new Handoff;  // never destroyed: threads may hand work over until the end
  return *h;
}

void queue(std::function<void()> fn) {
  Handoff& h = handoff();
  {
    std::lock_guard lock(h.mutex);
    h.queue.push_back(std::move(fn));
  }
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        Handoff& pending = handoff();
        std::function<void()> work;
        {
          std::lock_guard lock(pending.mutex);
          if (!pending.queue.empty()) {
            work = std::move(pending.queue.front());
            pending.queue.pop_front();
          }
        }
        if (work) work();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  if (on_main_loop_thread()) {
    fn();
    return;
  }
  queue(std::move(fn));
}

void run_on_main_and_wait(std::function<void()> fn) {
  if (on_main_loop_thread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  queue([fn = std::move(fn), done] {
    fn();
    std::lock_guard lock(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
}

}  // namespace pb::platform::gtk
