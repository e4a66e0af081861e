#include "engine/tick.h"

#include <chrono>
#include <thread>

#include "engine/json_forms.h"
#include "engine/local_time.h"
#include "engine/store.h"
#include "engine/write_failures.h"

namespace pb {

std::string tooltip_text(const TodayStats& s) {
  return "Pressborne today: " + std::to_string(s.keypresses) + " keys \u00b7 " +
         std::to_string(s.clicks) + " clicks \u00b7 " + std::to_string(s.words) +
         " words (click to open)";
}

std::string tick_payload(const std::string& date, std::int64_t seconds_to_midnight) {
  Json j = Json::object();
  j["date"] = date;
  j["seconds_to_midnight"] = seconds_to_midnight;
  return dump_compact(j);
}

void tick_pass(const platform::AppHandle& app, AppState& state, TickMemory& memory,
               const PeriodicSync& sync) {
  TodayStats snapshot;
  {
    TodayLock held(state);
    // A row whose write failed is written again as soon as the store takes it, input or not.
    write_owed_rows(held);
    snapshot = held.today();
  }
  const std::uint64_t passes = ++memory.passes;

  // Under the map's own day: should another thread have started a new day since this pass read
  // its day key, the new day's map must not overwrite the old day's rows.
  if (passes % 10 == 0) flush_key_counts(state);

  // An unchanged tooltip costs the main thread nothing: most passes of an idle day end here.
  if (std::string text = tooltip_text(snapshot); text != memory.tooltip) {
    if (app.has_tray && app.has_tray(kTrayId) && app.set_tray_tooltip &&
        app.set_tray_tooltip(kTrayId, text))
      memory.tooltip = std::move(text);
  }

  // The page is the only listener of these two, and a hidden page catches up by itself when it
  // is shown again; they go out together so that a listener always sees them in pairs.
  const bool seen = !app.is_shown || app.is_shown(kMainWindow);
  if (app.emit && seen) {
    (void)app.emit("stats://today", to_json(snapshot));
    const std::int64_t to_midnight = compute_seconds_to_midnight();
    (void)app.emit("stats://tick", tick_payload(today_date(), to_midnight));
  }

  if (passes % 300 == 0 && sync) {
    const std::string report = sync(state);
    if (app.emit) (void)app.emit("sync://done", report);
  }
}

void tick_loop(const platform::AppHandle& app, const SharedState& state, const PeriodicSync& sync) {
  TickMemory memory;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    tick_pass(app, *state, memory, sync);
  }
}

}  // namespace pb
