#include "platform/linux/lost_display.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace pb::platform::x11 {

namespace {

std::atomic<std::function<void()>*> g_save{nullptr};

int on_io_error(Display*) {
  // Never unlocked: the first thread here ends the process, and every later one waits for that
  // instead of returning into Xlib, whose own ending would run exit handlers under our feet.
  static std::mutex ending;
  ending.lock();
  if (auto* save = g_save.load(); save && *save) (*save)();
  // Straight to the descriptor: a thread that waits above may hold the stdio lock.
  constexpr char kLine[] = "[shell] lost the connection to the X display\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(1);
}

}  // namespace

void end_on_lost_display(std::function<void()> save) {
  // Kept for the life of the process: any thread may call it until the end.
  g_save.store(new std::function<void()>(std::move(save)));
  XSetIOErrorHandler(on_io_error);
}

}  // namespace pb::platform::x11
