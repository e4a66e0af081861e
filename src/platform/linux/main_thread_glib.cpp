// Marshalling onto the GLib main context that the GTK main loop runs.
#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/main_thread.h"

namespace pb::platform::gtk {

namespace {

bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Always a source of the main context, never run on the calling thread: g_main_context_invoke
// would run it right here whenever the main thread does not hold the context, as in the exit
// sequence after the loop has ended, and GTK and WebKit would then be used from two threads.
// The work crosses threads under a mutex of its own, so that the hand-over is ordered by
// something that thread checkers can see, not only by GLib's internal locking.
struct Pending {
  std::mutex mutex;
  std::function<void()> fn;
};

void queue(std::function<void()> fn) {
  auto* pending = new Pending;
  {
    std::lock_guard lock(pending->mutex);
    pending->fn = std::move(fn);
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        std::function<void()> work;
        {
          std::lock_guard lock(p->mutex);
          work = std::move(p->fn);
        }
        if (work) work();
        return G_SOURCE_REMOVE;
      },
      pending,
      [](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        {
          std::lock_guard lock(p->mutex);  // orders the free after the hand-over
        }
        delete p;
      });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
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
