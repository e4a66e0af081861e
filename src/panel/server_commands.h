#pragma once
// The commands that talk to the statistics server: the on-demand sync, the name saving and the
// update check.
#include <string>

#include "engine/app_state.h"
#include "engine/json_forms.h"
#include "platform/command.h"

namespace pb {

// Each runs as a task of the async runtime and answers `call` itself: the exchange never holds
// up the main loop, so the page can draw its "Syncing…" and the tray answers meanwhile.
void sync_now(SharedState state, platform::Invocation call);
void save_settings(SharedState state, platform::Invocation call);
void check_update(platform::Invocation call);

}  // namespace pb
