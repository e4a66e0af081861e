#pragma once
// A lost connection to the X display. Xlib then calls one process-wide handler, on whichever
// thread found the connection broken, and ends the process itself once the handler returns.
#include <functional>

namespace pb::platform::x11 {

// From now on a lost connection, the toolkit's or one of the input listener's, runs `save` once
// and ends the process with status 1 right after it. Whichever thread finds the loss first runs
// it; threads that find it later wait for the end. `save` may use neither the display nor the
// toolkit. Install it once the toolkit has opened its display, which sets a handler of its own.
void end_on_lost_display(std::function<void()> save);

}  // namespace pb::platform::x11
