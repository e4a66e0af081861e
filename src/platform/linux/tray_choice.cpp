// Which tray shows an icon. Desktops with a StatusNotifierItem host (KDE Plasma, GNOME's
// AppIndicator extension, most current panels) may have no XEmbed tray at all, and XEmbed-only
// desktops have no watcher; the watcher's name on the session bus tells which one is there, and
// it can come and go while the program runs.
#include <gio/gio.h>

#include <map>
#include <memory>

#include "platform/diagnostic_line.h"
#include "platform/linux/tray.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/tray_xembed.h"

namespace pb::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct Tray {
  TrayIconSpec spec;
  Identity identity;
  std::string tooltip;
  XembedIconPtr xembed;
  SniItemPtr sni;  // made when a watcher first appears, then kept
  GDBusConnection* bus = nullptr;
  guint watch = 0;
  // Counts the watcher's comings and goings, so that an answer to a registration sent to a
  // watcher that has gone since is not taken for the present one's.
  unsigned watcher_changes = 0;
};

std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
  static std::map<std::string, std::unique_ptr<Tray>, std::less<>> all;
  return all;
}

void show_in_system_tray(Tray& tray, bool shown) { xembed_icon_set_visible(*tray.xembed, shown); }

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const unsigned change = ++tray->watcher_changes;
  // Out of the system tray before the host is asked to show it: for a moment neither may show
  // the icon, but never both.
  show_in_system_tray(*tray, false);
  if (!tray->sni) {
    auto item = sni_item_new(bus, tray->spec, tray->identity,
                             [tray] { xembed_icon_popup_menu(*tray->xembed); });
    if (!item) {
      write_diagnostic_line(DiagnosticStream::Err, "[tray] no StatusNotifierItem (" + item.error() +
                                                       "); using the system tray");
      show_in_system_tray(*tray, true);
      return;
    }
    tray->sni = std::move(*item);
  }
  sni_item_register(*tray->sni, [tray, change](Status registered) {
    if (change != tray->watcher_changes || registered) return;
    write_diagnostic_line(DiagnosticStream::Err,
                          "[tray] the StatusNotifierItem watcher did not take the icon (" +
                              registered.error() + "); using the system tray");
    show_in_system_tray(*tray, true);
  });
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  ++tray->watcher_changes;
  show_in_system_tray(*tray, true);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  g_autoptr(GError) err = nullptr;
  tray->bus = g_bus_get_finish(result, &err);
  if (!tray->bus) {
    // No session bus at all: the system tray, as on any desktop without a watcher.
    show_in_system_tray(*tray, true);
    return;
  }
  // GDBus ends the process when the shared session connection closes; losing the bus only
  // takes the StatusNotifierItem host away, and the icon then goes back to the system tray.
  g_dbus_connection_set_exit_on_close(tray->bus, FALSE);
  tray->watch =
      g_bus_watch_name_on_connection(tray->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, tray, nullptr);
}

}  // namespace

Status create_tray_icon(TrayIconSpec spec, const Identity& identity) {
  if (spec.id.empty()) return std::unexpected("a tray icon needs an id");
  if (trays().contains(spec.id)) return std::unexpected("tray icon " + spec.id + " exists");
  if (spec.image.width <= 0 || spec.image.height <= 0 ||
      spec.image.rgba.size() != static_cast<std::size_t>(spec.image.width) *
                                    static_cast<std::size_t>(spec.image.height) * 4)
    return std::unexpected("tray icon image is empty or malformed");

  auto xembed = xembed_icon_new(spec, identity.product_name);
  if (!xembed) return std::unexpected(xembed.error());
  auto tray = std::make_unique<Tray>();
  tray->xembed = std::move(*xembed);
  tray->tooltip = spec.tooltip;
  tray->spec = std::move(spec);
  tray->identity = identity;
  Tray* raw = tray.get();
  trays().emplace(raw->spec.id, std::move(tray));
  // The icon stays hidden until the bus has said which tray is there.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, raw);
  return {};
}

bool has_tray_icon(std::string_view id) { return trays().contains(id); }

Status set_tray_tooltip(std::string_view id, std::string_view text) {
  auto it = trays().find(id);
  if (it == trays().end()) return std::unexpected("no tray icon " + std::string(id));
  Tray& tray = *it->second;
  // The tick sets the text every second; hosts hear of it only when it says something new.
  if (tray.tooltip == text) return {};
  tray.tooltip = std::string(text);
  xembed_icon_set_tooltip(*tray.xembed, tray.tooltip);
  if (tray.sni) sni_item_set_tooltip(*tray.sni, tray.tooltip);
  return {};
}

}  // namespace pb::platform::gtk
