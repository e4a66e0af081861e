#include "shell/setup.h"

#include "engine/store.h"
#include "engine/tick.h"
#include "panel/tray_handlers.h"
#include "platform/thread.h"
#include "shell/app_config.h"
#include "shell/embedded_files.h"
#include "sync/leaderboard_sync.h"
#include "sync/update_check.h"

namespace pb {

void apply_autostart_default(const platform::AppHandle& app, const std::string& db_path) {
  const std::string value = get_setting(db_path, "autostart");
  if (value == "0") {
    (void)app.autostart_disable();
    return;
  }
  (void)app.autostart_enable();
  if (value.empty()) set_setting(db_path, "autostart", "1");
}

std::string periodic_sync_report(AppState& state) {
  return to_json(make_sync_report(state, do_sync(state)));
}

platform::Status setup_app(platform::SetupContext& setup, const SharedState& state) {
  const platform::AppHandle app = setup.app;
  apply_autostart_default(app, state->db_path);

  platform::TrayIconSpec tray;
  tray.id = std::string(kTrayId);
  tray.menu = {{"open", "Open panel"}, {"quit", "Quit Pressborne"}};
  if (setup.context && setup.context->default_window_icon) {
    tray.image = *setup.context->default_window_icon;
  } else {
    auto img = platform::decode_png(tray_fallback_png());
    if (!img) return std::unexpected("tray icon " + img.error());
    tray.image = std::move(*img);
  }
  if (setup.context) {
    for (auto png : setup.context->icon_pngs)
      if (auto img = platform::decode_png(png)) tray.sizes.push_back(std::move(*img));
  }
  tray.tooltip = std::string(kTrayTooltip);
  tray.on_icon_event = [app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  // The quit item writes the per-key tally before the exit, so it holds a reference as well.
  tray.on_menu_event = [app, state](const platform::MenuEvent& e) {
    on_tray_menu_event(app, state, e);
  };
  if (auto r = setup.create_tray(std::move(tray)); !r) return r;

  if (app.has_window(kMainWindow)) (void)app.hide(kMainWindow);

  if (auto r = platform::spawn_detached([app] { update_check_loop(app); }); !r)
    return std::unexpected("failed to spawn thread: " + r.error());
  if (auto r =
          platform::spawn_detached([app, state] { tick_loop(app, state, periodic_sync_report); });
      !r)
    return std::unexpected("failed to spawn thread: " + r.error());
  if (auto r = platform::spawn_detached([state] { startup_sync(state); }); !r)
    return std::unexpected("failed to spawn thread: " + r.error());
  return {};
}

}  // namespace pb
