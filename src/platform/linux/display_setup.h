#pragma once
// Xlib holds a process-wide lock while it opens a connection (or first meets an extension on
// one), and that waits on the server; the toolkit, as it starts, grabs the server and then wants
// that lock. A connection set up on another thread at that moment leaves both waiting for ever,
// and the input listener starts while the toolkit does. So the toolkit's start and the set-up of
// every other connection each hold this for their whole length, one after the other.
#include <mutex>

namespace pb::platform::x11 {

std::unique_lock<std::mutex> hold_display_setup();

}  // namespace pb::platform::x11
