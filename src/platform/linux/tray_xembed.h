#pragma once
// The tray icon in the XEmbed system tray (GtkStatusIcon), with its right-button menu. Main
// thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace pb::platform::gtk {

struct XembedIcon;
struct XembedIconDeleter {
  void operator()(XembedIcon* icon) const;
};
using XembedIconPtr = std::unique_ptr<XembedIcon, XembedIconDeleter>;

// Made hidden (which tray shows the icon is decided once the session bus has answered); the
// status icon itself is made when it is first shown. `on_embedded_change` runs whenever the
// icon docks in a system tray or leaves it.
std::expected<XembedIconPtr, std::string> xembed_icon_new(const TrayIconSpec& spec,
                                                          const std::string& title,
                                                          std::function<void()> on_embedded_change);
void xembed_icon_set_visible(XembedIcon& icon, bool visible);
void xembed_icon_set_tooltip(XembedIcon& icon, const std::string& text);
// Opens the icon's menu at the pointer, as a right-button release on the icon does.
void xembed_icon_popup_menu(XembedIcon& icon);
// Whether a system tray shows the icon now.
bool xembed_icon_embedded(const XembedIcon& icon);

// Whether the screen has a system tray that icons can dock in.
bool system_tray_present();

}  // namespace pb::platform::gtk
