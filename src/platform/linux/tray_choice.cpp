// Which tray shows an icon. Desktops with a StatusNotifierItem host (KDE Plasma, GNOME's
// AppIndicator extension, most current panels) may have no XEmbed tray at all, and XEmbed-only
// desktops have no watcher; the watcher's name on the session bus tells which one is there, and
// it can come and go while the program runs. A watcher may also run with no host behind it
// (KDE's after the shell has ended, one a session starts without a panel): the item is used only
// while the watcher says a host is registered, else the icon stays in the system tray.
#include <gio/gio.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/diagnostic_line.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/tray.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/tray_xembed.h"

namespace pb::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
// A watcher that does not say within this time whether it has a host is taken as one without.
constexpr int kHostQuestionTimeoutMs = 10000;

struct Tray {
  TrayIconSpec spec;  // its tooltip is the current text
  Identity identity;
  XembedIconPtr xembed;
  SniItemPtr sni;  // made when a watcher with a host first appears, then kept
  GObjectPtr<GDBusConnection> bus;
  guint watch = 0;
  // The watcher of the moment: its unique name (empty while there is none) and the
  // subscriptions to its signals.
  std::string watcher;
  std::vector<guint> subscriptions;
  // Counts the watcher's comings and goings, so that an answer from a watcher that has gone
  // since is not taken for the present one's; and the questions about its host, of which only
  // the latest answer counts.
  unsigned watcher_changes = 0;
  unsigned host_questions = 0;
  bool host_known = false;  // the present watcher has said whether it has a host
  bool offered = false;     // the item was registered with the present watcher
  bool refused = false;     // ... which did not take it
  bool on_host = false;     // the icon is given to the host, not to the system tray
  bool said_nowhere = false;
};

std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
  static std::map<std::string, std::unique_ptr<Tray>, std::less<>> all;
  return all;
}

void say(const std::string& text) {
  write_diagnostic_line(DiagnosticStream::Err, "[tray] " + text);
}

// Said once each time the icon comes to be shown nowhere; a later start is then the way to the
// panel.
void say_if_nowhere(Tray& tray) {
  if (tray.on_host || xembed_icon_embedded(*tray.xembed) || system_tray_present()) {
    tray.said_nowhere = false;
    return;
  }
  if (tray.said_nowhere) return;
  tray.said_nowhere = true;
  say("no system tray and no StatusNotifierItem host shows the icon; starting " +
      tray.identity.product_name + " again opens its panel");
}

void use_system_tray(Tray& tray) {
  tray.on_host = false;
  xembed_icon_set_visible(*tray.xembed, true);
  say_if_nowhere(tray);
}

void give_to_host(Tray& tray) {
  if (!tray.sni) {
    auto item = sni_item_new(tray.bus.get(), tray.spec, tray.identity,
                             [&tray] { xembed_icon_popup_menu(*tray.xembed); });
    if (!item) {
      say("no StatusNotifierItem (" + item.error() + "); using the system tray");
      tray.refused = true;
      use_system_tray(tray);
      return;
    }
    tray.sni = std::move(*item);
  }
  // Out of the system tray before the host is asked to show it: for a moment neither may show
  // the icon, but never both.
  tray.on_host = true;
  tray.said_nowhere = false;
  xembed_icon_set_visible(*tray.xembed, false);
  if (tray.offered) return;  // the watcher keeps the item for hosts that come later
  tray.offered = true;
  sni_item_register(*tray.sni, [&tray, change = tray.watcher_changes](Status registered) {
    if (change != tray.watcher_changes || registered) return;
    say("the StatusNotifierItem watcher did not take the icon (" + registered.error() +
        "); using the system tray");
    tray.refused = true;
    use_system_tray(tray);
  });
}

void on_host_answer(Tray& tray, const std::expected<bool, std::string>& host) {
  const bool first = !tray.host_known;
  tray.host_known = true;
  if (tray.refused) return;  // in the system tray until the watcher changes
  if (host && *host) {
    give_to_host(tray);
    return;
  }
  // Said when the icon moves, or when a new watcher turns out to have no host.
  if (first || tray.on_host) {
    std::string why = "the StatusNotifierItem watcher has no host to show the icon";
    if (!host) {
      why =
          "the StatusNotifierItem watcher did not say whether it has a host (" + host.error() + ")";
    } else if (tray.on_host) {
      why = "the StatusNotifierItem host has gone";
    }
    say(why + "; using the system tray");
  }
  use_system_tray(tray);
}

void ask_host(Tray& tray) {
  struct Question {
    Tray* tray;
    unsigned change;
    unsigned number;
  };
  g_dbus_connection_call(
      tray.bus.get(), tray.watcher.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, kHostProperty), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kHostQuestionTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Question> q(static_cast<Question*>(data));
        g_autoptr(GError) err = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        Tray& asked = *q->tray;
        if (q->change != asked.watcher_changes || q->number != asked.host_questions) return;
        if (!reply) {
          on_host_answer(asked, std::unexpected(std::string(err->message)));
          return;
        }
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
          on_host_answer(asked, std::unexpected(std::string(kHostProperty) + " is no boolean"));
          return;
        }
        on_host_answer(asked, g_variant_get_boolean(value) != FALSE);
      },
      new Question{&tray, tray.watcher_changes, ++tray.host_questions});
}

// A host that registers or goes, told by the watcher's signals or by its property's change:
// either way the watcher is asked again, and its answer decides.
void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                       const gchar* member, GVariant*, gpointer data) {
  const std::string_view name(member);
  if (std::string_view(interface) == kWatcherInterface && name != "StatusNotifierHostRegistered" &&
      name != "StatusNotifierHostUnregistered")
    return;
  ask_host(*static_cast<Tray*>(data));
}

void forget_watcher(Tray& tray) {
  ++tray.watcher_changes;
  for (const guint id : tray.subscriptions)
    g_dbus_connection_signal_unsubscribe(tray.bus.get(), id);
  tray.subscriptions.clear();
  tray.watcher.clear();
  tray.host_known = false;
  tray.offered = false;
  tray.refused = false;
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  forget_watcher(*tray);
  tray->watcher = owner;
  tray->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      bus, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_watcher_signal, tray, nullptr));
  tray->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
      kWatcherInterface, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, tray, nullptr));
  // The icon stays where it is until the watcher has answered.
  ask_host(*tray);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  forget_watcher(*tray);
  use_system_tray(*tray);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  g_autoptr(GError) err = nullptr;
  tray->bus.reset(g_bus_get_finish(result, &err));
  if (!tray->bus) {
    // No session bus at all: the system tray, as on any desktop without a watcher.
    use_system_tray(*tray);
    return;
  }
  // GDBus ends the process when the shared session connection closes; losing the bus only
  // takes the StatusNotifierItem host away, and the icon then goes back to the system tray.
  g_dbus_connection_set_exit_on_close(tray->bus.get(), FALSE);
  tray->watch =
      g_bus_watch_name_on_connection(tray->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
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

  auto tray = std::make_unique<Tray>();
  Tray* raw = tray.get();
  auto xembed = xembed_icon_new(spec, identity.product_name, [raw] { say_if_nowhere(*raw); });
  if (!xembed) return std::unexpected(xembed.error());
  tray->xembed = std::move(*xembed);
  tray->spec = std::move(spec);
  tray->identity = identity;
  trays().emplace(raw->spec.id, std::move(tray));
  // The icon stays hidden until the bus has said which tray is there.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, raw);
  return {};
}

bool has_tray_icon(std::string_view id) { return trays().contains(id); }

bool tray_icon_shown(std::string_view id) {
  auto it = trays().find(id);
  return it != trays().end() && (it->second->on_host || xembed_icon_embedded(*it->second->xembed));
}

Status set_tray_tooltip(std::string_view id, std::string_view text) {
  auto it = trays().find(id);
  if (it == trays().end()) return std::unexpected("no tray icon " + std::string(id));
  Tray& tray = *it->second;
  // The tick sets the text every second; hosts hear of it only when it says something new.
  if (tray.spec.tooltip == text) return {};
  tray.spec.tooltip = std::string(text);
  xembed_icon_set_tooltip(*tray.xembed, tray.spec.tooltip);
  if (tray.sni) sni_item_set_tooltip(*tray.sni, tray.spec.tooltip);
  return {};
}

}  // namespace pb::platform::gtk
