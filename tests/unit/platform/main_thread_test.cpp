#include "platform/linux/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace pb {
namespace {

// Once the main loop has ended (the exit sequence after the quit item), nobody owns the main
// context. Work that another thread hands over then must stay queued for the main thread, never
// run on the handing thread beside the main thread's teardown of the windows.
TEST(MainThread, WorkHandedOverAfterTheLoopEndedIsNotRunOnTheCallersThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  std::thread::id ran_on{};
  std::thread::id caller{};
  std::thread worker([&] {
    caller = std::this_thread::get_id();
    platform::gtk::run_on_main([&] { ran_on = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(ran_on, std::thread::id{}) << "ran while no loop was running";

  // It is still waiting for the main loop, and runs there.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, WaitingCallerGetsTheWorkDoneOnTheLoopThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id ran_on{};
  std::thread worker([&] {
    platform::gtk::run_on_main_and_wait([&] { ran_on = std::this_thread::get_id(); });
    platform::gtk::run_on_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace pb
