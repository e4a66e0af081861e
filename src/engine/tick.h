#pragma once
// The one-second tick: notices a new day without input, refreshes the tray tooltip, tells the page
// today's totals and the state of the day, and writes the per-key tally every 10th pass.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/app_state.h"
#include "engine/identity.h"
#include "engine/records.h"
#include "platform/app_handle.h"

namespace pb {

// "Pressborne today: <keys> keys · <clicks> clicks · <words> words (click to open)".
std::string tooltip_text(const TodayStats& s);

// {"date":…,"seconds_to_midnight":…}, keys in sorted order.
std::string tick_payload(const std::string& date, std::int64_t seconds_to_midnight);

// The leaderboard sync of every 300th pass: runs on the tick's thread and gives the JSON of the
// report that goes out as "sync://done". The shell supplies it, since the server client sits
// above the engine.
using PeriodicSync = std::function<std::string(AppState& state)>;

// What one pass leaves for the next.
struct TickMemory {
  std::uint64_t passes = 0;  // the pass counter, raised by every pass
  std::string tooltip;       // the text the tray icon was last given
};

// One pass without its leading sleep.
void tick_pass(const platform::AppHandle& app, AppState& state, TickMemory& memory,
               const PeriodicSync& sync = {});

// The thread body: a pass about every second, for the life of the process.
[[noreturn]] void tick_loop(const platform::AppHandle& app, const SharedState& state,
                            const PeriodicSync& sync);

}  // namespace pb
