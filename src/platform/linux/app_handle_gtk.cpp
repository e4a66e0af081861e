// The application handle of the GTK shell: each member carries its work out on the main thread.
#include <gtk/gtk.h>

#include <string>

#include "platform/autostart.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/shell_state.h"
#include "platform/linux/tray.h"

namespace pb::platform::gtk {

AppHandle make_app_handle(const AutostartEntry& autostart) {
  AppHandle app;
  app.has_tray = [](std::string_view id) {
    bool found = false;
    run_on_main_and_wait([&] { found = has_tray_icon(id); });
    return found;
  };
  app.set_tray_tooltip = [](std::string_view id, std::string_view text) {
    Status result;
    run_on_main_and_wait([&] { result = set_tray_tooltip(id, text); });
    return result;
  };
  app.tray_shown = [](std::string_view id) {
    bool shown = false;
    run_on_main_and_wait([&] { shown = tray_icon_shown(id); });
    return shown;
  };
  app.emit = [](std::string_view event, std::string_view payload) -> Status {
    emit_to_pages(std::string(event), std::string(payload));
    return {};
  };
  app.has_window = [](std::string_view label) {
    bool found = false;
    run_on_main_and_wait([&] { found = find_window(label) != nullptr; });
    return found;
  };
  app.is_visible = [](std::string_view label) -> std::expected<bool, std::string> {
    bool visible = false;
    auto r = with_window(label, [&](Window& w) { visible = gtk_widget_get_visible(w.window); });
    if (!r) return std::unexpected(r.error());
    return visible;
  };
  // The windows are all made before any other thread starts, so the lookup needs no lock.
  app.is_shown = [](std::string_view label) {
    const Window* w = find_window(label);
    return w && w->shown.load();
  };
  app.show = [](std::string_view label) { return with_window(label, show_window); };
  app.hide = [](std::string_view label) { return with_window(label, hide_window); };
  app.unminimize = [](std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  };
  app.set_focus = [](std::string_view label) {
    return with_window(label, [](Window& w) {
      if (!gtk_widget_get_visible(w.window) || window_minimized(w.window)) return;
      gtk_window_present_with_time(GTK_WINDOW(w.window), gtk_get_current_event_time());
    });
  };
  app.exit = [](int status) { request_exit(status); };
  app.autostart_enable = [autostart] { return platform::autostart_enable(autostart); };
  app.autostart_disable = [autostart] { return platform::autostart_disable(autostart); };
  app.autostart_is_enabled = [autostart] { return platform::autostart_is_enabled(autostart); };
  return app;
}

}  // namespace pb::platform::gtk
