#pragma once
// Alarms of the input listener's own that say only that input has come, so that the listener can
// have the server pass recorded events on at once instead of asking on a timer.
//
// They are SYNC alarms on the idle-time counter of each master keyboard and pointer, set up on
// the connection that flushes: each goes off once, when its device has had input within the last
// few milliseconds, and stays quiet until `rearm_doorbell` sets it again, which the listener does
// just before each flush. So however long the listener is not reading (stopped, starved), at most
// one event per alarm waits for it. That matters: while events pile up unread on a connection of
// the listener, or while any client selects XInput2 raw events, X.Org's server loses recorded
// events for a recording client that has fallen behind (of 2000 clicks sent at once, as many as
// six in seven; of 1000 keys sent while the listener was stopped for 20 s, two thirds).
#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <vector>

namespace pb::platform::x11 {

struct DoorbellAlarm {
  XSyncAlarm alarm = None;
  XSyncCounter counter = None;  // the idle time of one master device
};

struct Doorbell {
  std::vector<DoorbellAlarm> alarms;  // empty: the server cannot ring
};

// No alarms where the server lacks SYNC, XInput2 2.0 or the idle-time counters, or refuses a
// request: the listener then falls back to asking on a period. Called with
// `hold_display_setup()` held.
Doorbell open_doorbell(Display* dpy);

// Sets every alarm going again; one that finds its device's input recent goes off at once.
void rearm_doorbell(Display* dpy, const Doorbell& bell);

// Takes every event that has reached `dpy`, unread: only their arrival matters.
void drain_doorbell(Display* dpy);

}  // namespace pb::platform::x11
