#pragma once
// An application handle that records every call, with one window whose visibility it models.
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace pb::test {

struct Recorder {
  std::mutex m;
  std::vector<std::string> calls;  // "show main", "tooltip tray <text>", "emit <event> <json>"
  bool has_tray = true;
  bool has_window = true;
  bool visible = false;
  bool visibility_fails = false;
  int exit_status = -1;
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }
  void note(std::string s) {
    std::lock_guard lock(m);
    calls.push_back(std::move(s));
  }
};

inline platform::AppHandle recording_app(Recorder& r) {
  platform::AppHandle app;
  app.has_tray = [&r](std::string_view id) { return r.has_tray && id == "tray"; };
  app.set_tray_tooltip = [&r](std::string_view id, std::string_view text) -> platform::Status {
    r.note("tooltip " + std::string(id) + " " + std::string(text));
    return {};
  };
  app.emit = [&r](std::string_view event, std::string_view payload) -> platform::Status {
    r.note("emit " + std::string(event) + " " + std::string(payload));
    return {};
  };
  app.has_window = [&r](std::string_view label) { return r.has_window && label == "main"; };
  app.is_visible = [&r](std::string_view label) -> std::expected<bool, std::string> {
    r.note("is_visible " + std::string(label));
    if (r.visibility_fails) return std::unexpected("no answer");
    return r.visible;
  };
  app.is_shown = [&r](std::string_view label) { return r.visible && label == "main"; };
  app.show = [&r](std::string_view label) -> platform::Status {
    r.note("show " + std::string(label));
    r.visible = true;
    return {};
  };
  app.hide = [&r](std::string_view label) -> platform::Status {
    r.note("hide " + std::string(label));
    r.visible = false;
    return {};
  };
  app.unminimize = [&r](std::string_view label) -> platform::Status {
    r.note("unminimize " + std::string(label));
    return {};
  };
  app.set_focus = [&r](std::string_view label) -> platform::Status {
    r.note("set_focus " + std::string(label));
    return {};
  };
  app.exit = [&r](int status) {
    r.note("exit " + std::to_string(status));
    r.exit_status = status;
  };
  app.autostart_enable = [&r]() -> platform::Status {
    r.note("autostart_enable");
    return {};
  };
  app.autostart_disable = [&r]() -> platform::Status {
    r.note("autostart_disable");
    return {};
  };
  app.autostart_is_enabled = [&r]() -> std::expected<bool, std::string> { return false; };
  return app;
}

}  // namespace pb::test
