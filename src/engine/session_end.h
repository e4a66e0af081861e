#pragma once
// What every way the process ends does first: the quit item, a logout, a hang-up, Ctrl+C and a
// lost display.
#include "engine/app_state.h"

namespace pb {

// Stops the listener, so that the presses it still had are counted, then writes every day row
// still owed and the per-key map.
void save_before_exit(AppState& state);

}  // namespace pb
