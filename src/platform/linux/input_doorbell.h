#pragma once
// A connection of the input listener's own whose events say only that input has come, so that
// the listener can have the server pass recorded events on at once instead of asking on a timer.
//
// Keys ring through the SYNC extension: two alarms on the idle-time counter of each master
// keyboard, one when a key comes after a millisecond without any, one two milliseconds after the
// last key of a run. That counter does not move with the pointer, so moving the mouse rings
// nothing. Buttons ring through XInput2's raw button events, which only presses and releases
// send. Raw key events are not used: while a client reads raw events of a kind, X.Org's server
// loses recorded events of that kind for a recording client that has fallen behind in a burst
// (of 2000 key presses sent at once through XTEST, as many as two thirds went missing); the idle
// alarms ring twice per run of keys and lose nothing. Clicks could meet the same loss only in a
// burst of hundreds at once, which neither a mouse nor a hand produces.
#include <X11/Xlib.h>

#include "platform/linux/x_display.h"

namespace pb::platform::x11 {

// nullptr where the server lacks SYNC or XInput2 2.0, or refuses a request: the listener then
// falls back to asking on a period. Called with `hold_display_setup()` held.
DisplayPtr open_doorbell();

// Takes every event that has reached `bell`, unread: only their arrival matters.
void drain_doorbell(Display* bell);

}  // namespace pb::platform::x11
