// Tray icons through GtkStatusIcon (the XEmbed system tray). Without a tray host the icon is
// simply not embedded yet; it docks when a host starts.
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "platform/linux/tray.h"

// Deprecation warnings stay muted from here to the matching end at the foot of the file, because
// GtkStatusIcon and the calls made on it are deprecated in GTK 3.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pb::platform::gtk {

namespace {

// One per icon id. The map holds it through a unique_ptr, so the address handed to signal handlers
// and menu closures stays fixed while the map changes.
struct Tray {
  TrayIconSpec spec;
  GtkStatusIcon* icon = nullptr;
  // Null when the spec has no menu items. Otherwise the Tray holds the reference that
  // g_object_ref_sink took.
  GtkWidget* menu = nullptr;
};

// A function-local static, made on first use. std::less<> lets a string_view id be looked up
// without first building a std::string.
std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
  static std::map<std::string, std::unique_ptr<Tray>, std::less<>> all;
  return all;
}

// GDK numbers buttons 1 left, 2 middle and 3 right; any other number, such as 8, becomes Other.
MouseButton button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}

// A double click reaches GDK as press, press, 2-button press, so the handler hears Click Down
// twice and then DoubleClick Down. A 3-button press is swallowed with no event.
gboolean on_press(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  TrayIconEvent e{tray->spec.id, TrayEventKind::Click, button_of(ev->button), ButtonState::Down};
  if (ev->type == GDK_2BUTTON_PRESS) e.kind = TrayEventKind::DoubleClick;
  if (ev->type == GDK_3BUTTON_PRESS) return TRUE;
  if (tray->spec.on_icon_event) tray->spec.on_icon_event(e);
  // Handled here, so GtkStatusIcon's own activate and popup-menu signals never fire.
  return TRUE;
}

// Every release is reported as Click Up, even the one ending a double click. A right-button
// release then pops the menu at the pointer, with the release as its trigger event.
gboolean on_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const TrayIconEvent e{tray->spec.id, TrayEventKind::Click, button_of(ev->button),
                        ButtonState::Up};
  if (tray->spec.on_icon_event) tray->spec.on_icon_event(e);
  if (ev->button == 3 && tray->menu)
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

struct ItemData {
  Tray* tray;
  std::string id;
};

}  // namespace

// Everything is checked before anything is made, so a failure registers nothing: the id must be
// non-empty and new, and the bytes must be exactly width*height*4 (16x16 needs 1024).
Status create_tray_icon(TrayIconSpec spec, const std::string& title) {
  if (spec.id.empty()) return std::unexpected("a tray icon needs an id");
  if (trays().contains(spec.id)) return std::unexpected("tray icon " + spec.id + " exists");
  if (spec.image.width <= 0 || spec.image.height <= 0 ||
      spec.image.rgba.size() != static_cast<std::size_t>(spec.image.width) * spec.image.height * 4)
    return std::unexpected("tray icon image is empty or malformed");

  auto tray = std::make_unique<Tray>();
  tray->spec = std::move(spec);
  const Image& img = tray->spec.image;
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  // TRUE and 8 mean 8-bit RGBA with alpha. A rowstride of width*4 says the rows are tightly
  // packed.
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                             img.height, img.width * 4);
  g_bytes_unref(bytes);
  if (!pix) return std::unexpected("tray icon image could not be made");

  // Each item's closure owns an ItemData, which the destroy notify deletes when the closure goes.
  if (!tray->spec.menu.empty()) {
    tray->menu = gtk_menu_new();
    // The menu never gets a parent widget, so sinking its floating reference is what keeps it
    // alive.
    g_object_ref_sink(tray->menu);
    for (const auto& item : tray->spec.menu) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* d = static_cast<ItemData*>(data);
            if (d->tray->spec.on_menu_event) d->tray->spec.on_menu_event(MenuEvent{d->id});
          }),
          new ItemData{tray.get(), item.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
    }
    gtk_widget_show_all(tray->menu);
  }

  tray->icon = gtk_status_icon_new_from_pixbuf(pix);
  g_object_unref(pix);
  gtk_status_icon_set_title(tray->icon, title.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon, tray->spec.tooltip.c_str());
  // tray.get() stays valid after the move at the emplace below, because only the unique_ptr moves,
  // not the Tray.
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_press), tray.get());
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_release), tray.get());
  gtk_status_icon_set_visible(tray->icon, TRUE);
  // The id is copied first so that the key is not read through tray inside the same call that
  // moves tray.
  const std::string id = tray->spec.id;
  trays().emplace(id, std::move(tray));
  return {};
}

bool has_tray_icon(std::string_view id) { return trays().contains(id); }

Status set_tray_tooltip(std::string_view id, std::string_view text) {
  auto it = trays().find(id);
  if (it == trays().end()) return std::unexpected("no tray icon " + std::string(id));
  // The copy supplies the terminating NUL that a string_view need not have. The text is set on
  // every call, changed or not.
  gtk_status_icon_set_tooltip_text(it->second->icon, std::string(text).c_str());
  return {};
}

}  // namespace pb::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
