#pragma once
// The commands that talk to the statistics server: the on-demand sync, the name saving and the
// update check.
#include <string>

#include "engine/app_state.h"
#include "engine/json_forms.h"
#include "platform/command.h"

namespace pb {

// Synchronous, on the main thread: the whole exchange blocks the caller.
Json sync_now(AppState& state);

// Asynchronous: each runs as a task of the async runtime and answers `call` itself.
void save_settings(SharedState state, platform::Invocation call);
void check_update(platform::Invocation call);

}  // namespace pb
