#pragma once
// The tray icons of the GTK shell, kept by id for the life of the process. Each one is shown by
// a StatusNotifierItem host while a watcher owns its name on the session bus and says a host is
// registered, else in the XEmbed system tray; never by both at once. Main thread only.
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace pb::platform::gtk {

Status create_tray_icon(TrayIconSpec spec, const Identity& identity);
bool has_tray_icon(std::string_view id);
// Whether a tray shows the icon now: a StatusNotifierItem host, or the system tray it docked in.
bool tray_icon_shown(std::string_view id);
Status set_tray_tooltip(std::string_view id, std::string_view text);

}  // namespace pb::platform::gtk
