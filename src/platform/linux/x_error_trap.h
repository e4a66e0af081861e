#pragma once
// Keeps X protocol errors of the listener's own connections away from the process-wide X error
// handler, which belongs to the desktop toolkit (and by default ends the process), and hands
// them to the listener as values. Xlib lets a connection claim only errors that arrive while a
// call waits for a reply, so every request that can be refused is followed by a round trip.
#include <X11/Xlib.h>

namespace pb::platform::x11 {

// Claims the errors of `dpy` from now on, until it is closed; false when Xlib refuses.
bool trap_errors(Display* dpy);

// The X error code of the first error claimed on `dpy` since the previous call, 0 when none.
int take_trapped_error(Display* dpy);

}  // namespace pb::platform::x11
