#pragma once
// The tray icon as a StatusNotifierItem on the session bus, its menu over com.canonical.dbusmenu
// (libdbusmenu-glib). Main thread only.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace pb::platform::gtk {

struct SniItem;
struct SniItemDeleter {
  void operator()(SniItem* item) const;
};
using SniItemPtr = std::unique_ptr<SniItem, SniItemDeleter>;

// Exports the item and its menu on `bus` and asks for a bus name of its own; its tooltip starts
// as `spec.tooltip`. No host shows it before it is registered with a watcher. `on_context_menu`
// runs when a host without menu support asks the item to open its menu itself.
std::expected<SniItemPtr, std::string> sni_item_new(GDBusConnection* bus, const TrayIconSpec& spec,
                                                    const Identity& identity,
                                                    std::function<void()> on_context_menu);

// Registers the item with the watcher that owns the watcher name now (once the item holds its
// bus name); `done` gets the outcome, and is not called once the item is gone.
void sni_item_register(SniItem& item, std::function<void(Status)> done);

// Hosts follow the tooltip through NewToolTip; the caller sends only changed texts.
void sni_item_set_tooltip(SniItem& item, const std::string& text);

}  // namespace pb::platform::gtk
