#pragma once
#include <chrono>

#include "engine/app_state.h"

namespace pb {

// How long the exit waits for a listener that counts nothing: it may be stuck (in the handler
// of a lost display, say). A listener that is still counting what it had is waited for.
inline constexpr std::chrono::seconds kListenerQuiet{1};

// The input listener's thread body: counts every observed event into `state` until listening
// ends. `state->listening` is true from the moment recording is set up until it fails or ends.
// When listening cannot be set up it writes the failure to standard error and ends after 5 s.
void listener_thread(SharedState state);

// Ends listening and waits until the listener's thread has counted every event it had observed,
// for as long as it goes on counting (`kListenerQuiet` more once it stops making progress). On
// the listener's own thread it only asks for the end: that thread counts nothing more while it
// is here.
void stop_listener(AppState& state);

}  // namespace pb
