#include "panel/tray_handlers.h"

#include "engine/identity.h"
#include "engine/session_end.h"

namespace pb {

void toggle_panel(const platform::AppHandle& app) {
  if (!app.has_window(kMainWindow)) return;
  const auto visible = app.is_visible(kMainWindow);
  if (visible && *visible) {
    (void)app.hide(kMainWindow);
    return;
  }
  // Each step is tried even when the one before failed.
  (void)app.unminimize(kMainWindow);
  (void)app.show(kMainWindow);
  (void)app.set_focus(kMainWindow);
}

void on_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayEventKind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up)
    toggle_panel(app);
}

void on_tray_menu_event(const platform::AppHandle& app, const SharedState& state,
                        const platform::MenuEvent& event) {
  if (event.id == "open") {
    toggle_panel(app);
  } else if (event.id == "quit") {
    if (state) save_before_exit(*state);
    app.exit(0);
  }
}

void on_main_window_event(const platform::AppHandle& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  event.prevent_close = true;
  (void)app.hide(event.label);
}

}  // namespace pb
