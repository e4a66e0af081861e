#pragma once
// What the program's threads and handlers may ask of the desktop shell, in the program's own
// terms. The shell fills every member; each one is safe to call from any thread and carries the
// work out on the main thread (the caller waits where a result is returned). Tests fill the
// members with recorders of their own.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pb::platform {

using Status = std::expected<void, std::string>;

struct AppHandle {
  // Tray icon lookup by id, and its tooltip (applied on the main thread while the caller waits).
  std::function<bool(std::string_view tray_id)> has_tray;
  std::function<Status(std::string_view tray_id, std::string_view text)> set_tray_tooltip;
  // Whether any tray shows the icon now; without one only a later start reaches the panel.
  std::function<bool(std::string_view tray_id)> tray_shown;

  // Emits an event with a JSON payload to every listener of the page.
  std::function<Status(std::string_view event, std::string_view payload_json)> emit;

  // Window operations by label; each is carried out at once, in the order issued.
  std::function<bool(std::string_view label)> has_window;
  std::function<std::expected<bool, std::string>(std::string_view label)> is_visible;
  // Whether the window is shown, as of the last show or hide the main thread carried out; read
  // without waiting for the main thread, so a periodic caller costs it nothing.
  std::function<bool(std::string_view label)> is_shown;
  std::function<Status(std::string_view label)> show;
  std::function<Status(std::string_view label)> hide;
  std::function<Status(std::string_view label)> unminimize;
  std::function<Status(std::string_view label)> set_focus;

  // Asks the shell to end the application with this status; no code of the program runs after.
  std::function<void(int status)> exit;

  // Login autostart facility.
  std::function<Status()> autostart_enable;
  std::function<Status()> autostart_disable;
  std::function<std::expected<bool, std::string>()> autostart_is_enabled;
};

}  // namespace pb::platform
