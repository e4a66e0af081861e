#pragma once
#include "engine/app_state.h"

namespace pb {

// The input listener's thread body: counts every observed event into `state` until listening
// ends. `state->listening` is true from the moment recording is set up until it fails or ends.
// When listening cannot be set up it writes the failure to standard error and ends after 5 s.
void listener_thread(SharedState state);

}  // namespace pb
