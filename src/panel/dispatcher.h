#pragma once
// The command dispatcher: the only way the panel page reaches the core.
#include "engine/app_state.h"
#include "platform/app_handle.h"
#include "platform/command.h"

namespace pb {

struct CommandContext {
  SharedState state;
  platform::AppHandle app;
};

// Takes ownership of `call`. Returns false, answering nothing, when the name is not one of the
// program's commands; otherwise answers the call exactly once (later, for the asynchronous ones).
bool invoke_handler(const CommandContext& ctx, platform::Invocation&& call);

}  // namespace pb
