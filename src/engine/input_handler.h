#pragma once
// The counting handler: turns each observed input event into today's totals, the per-key
// tally and the day's row in the store.
#include <cstdint>
#include <unordered_set>

#include "engine/app_state.h"
#include "platform/input_hook.h"

namespace pb {

struct InputHandlerState {
  // Keys whose press was counted and whose release has not been seen: the auto-repeat filter.
  // Only the listener thread touches it.
  std::unordered_set<std::uint16_t> pressed;
  SharedState state;
};

void on_input_event(InputHandlerState& handler, const platform::InputEvent& event);

}  // namespace pb
