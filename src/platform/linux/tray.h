#pragma once
// The tray icons of the GTK shell, kept by id for the life of the process. Main thread only.
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace pb::platform::gtk {

Status create_tray_icon(TrayIconSpec spec, const std::string& title);
bool has_tray_icon(std::string_view id);
Status set_tray_tooltip(std::string_view id, std::string_view text);

}  // namespace pb::platform::gtk
