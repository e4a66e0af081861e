#pragma once
// The tray icon's and the tray menu's handlers, and the panel window's close-to-hide handler.
#include "engine/app_state.h"
#include "platform/app_handle.h"
#include "platform/shell.h"

namespace pb {

// Shows the panel when it is hidden (restored, shown, focused), hides it when it is visible.
void toggle_panel(const platform::AppHandle& app);

// A left-button release on the icon toggles the panel; every other event does nothing.
void on_tray_icon_event(const platform::AppHandle& app, const platform::TrayIconEvent& event);

// "open" toggles the panel; "quit" stops the listener and writes what it counted (the day row
// still owed and the per-key tally), then asks the shell to exit with status 0, so no key
// pressed before the quit is lost.
void on_tray_menu_event(const platform::AppHandle& app, const SharedState& state,
                        const platform::MenuEvent& event);

// A close request of a window is refused and the window hidden instead.
void on_main_window_event(const platform::AppHandle& app, platform::WindowEvent& event);

}  // namespace pb
