#include "server_grab.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/linux/display_setup.h"

void start_under_grab(const std::function<void()>& start) {
  const auto setup = pb::platform::x11::hold_display_setup();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    start();
    return;
  }
  XGrabServer(dpy);
  XSync(dpy, False);
  start();
  // Long enough for a listener that does not wait its turn to be deep in its own set-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XSetErrorHandler(XSetErrorHandler(nullptr));
  XUngrabServer(dpy);
  XSync(dpy, False);
  // Kept open for the whole run, as the toolkit's own connection is: closing the only client of
  // a bare server makes the server reset, and a connection opened meanwhile is refused. Closed
  // as the process ends.
  static const std::unique_ptr<Display, decltype(&XCloseDisplay)> kept(dpy, &XCloseDisplay);
}
