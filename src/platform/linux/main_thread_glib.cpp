// Marshalling onto the GLib main context that the GTK main loop runs.
#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/main_thread.h"

namespace pb::platform::gtk {

namespace {

bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

void queue(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
