// Tray icons through GtkStatusIcon (the XEmbed system tray). Without a tray host the icon is
// simply not embedded yet; it docks when a host starts.
#include "platform/linux/tray_xembed.h"

#include <gtk/gtk.h>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pb::platform::gtk {

struct XembedIcon {
  std::string id;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const MenuEvent&)> on_menu_event;
  std::string title;
  std::string tooltip;
  GdkPixbuf* pixbuf = nullptr;
  GtkStatusIcon* icon = nullptr;  // made when first shown
  GtkWidget* menu = nullptr;
};

void XembedIconDeleter::operator()(XembedIcon* icon) const {
  if (icon->icon) g_object_unref(icon->icon);
  if (icon->pixbuf) g_object_unref(icon->pixbuf);
  if (icon->menu) {
    gtk_widget_destroy(icon->menu);
    g_object_unref(icon->menu);
  }
  delete icon;
}

namespace {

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

gboolean on_press(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<XembedIcon*>(data);
  TrayIconEvent e{self->id, TrayEventKind::Click, button_of(ev->button), ButtonState::Down};
  if (ev->type == GDK_2BUTTON_PRESS) e.kind = TrayEventKind::DoubleClick;
  if (ev->type == GDK_3BUTTON_PRESS) return TRUE;
  if (self->on_icon_event) self->on_icon_event(e);
  // Handled here, so GtkStatusIcon's own activate and popup-menu signals never fire.
  return TRUE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<XembedIcon*>(data);
  const TrayIconEvent e{self->id, TrayEventKind::Click, button_of(ev->button), ButtonState::Up};
  if (self->on_icon_event) self->on_icon_event(e);
  if (ev->button == 3 && self->menu)
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu), reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

struct ItemData {
  XembedIcon* icon;
  std::string id;
};

}  // namespace

std::expected<XembedIconPtr, std::string> xembed_icon_new(const TrayIconSpec& spec,
                                                          const std::string& title) {
  const Image& img = spec.image;
  g_autoptr(GBytes) bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                             img.height, img.width * 4);
  if (!pix) return std::unexpected("tray icon image could not be made");

  XembedIconPtr self(
      new XembedIcon{spec.id, spec.on_icon_event, spec.on_menu_event, title, spec.tooltip, pix});
  if (!spec.menu.empty()) {
    self->menu = gtk_menu_new();
    g_object_ref_sink(self->menu);
    for (const auto& item : spec.menu) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* d = static_cast<ItemData*>(data);
            if (d->icon->on_menu_event) d->icon->on_menu_event(MenuEvent{d->id});
          }),
          new ItemData{self.get(), item.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(self->menu), w);
    }
    gtk_widget_show_all(self->menu);
  }

  return self;
}

void xembed_icon_set_visible(XembedIcon& icon, bool visible) {
  if (icon.icon) {
    gtk_status_icon_set_visible(icon.icon, visible);
    return;
  }
  if (!visible) return;
  // Made only when first shown, and shown as it is made: a status icon that is hidden before it
  // has docked and shown again upsets GDK's bookkeeping of the icon's updates.
  icon.icon = gtk_status_icon_new_from_pixbuf(icon.pixbuf);
  gtk_status_icon_set_title(icon.icon, icon.title.c_str());
  gtk_status_icon_set_tooltip_text(icon.icon, icon.tooltip.c_str());
  g_signal_connect(icon.icon, "button-press-event", G_CALLBACK(on_press), &icon);
  g_signal_connect(icon.icon, "button-release-event", G_CALLBACK(on_release), &icon);
}

void xembed_icon_set_tooltip(XembedIcon& icon, const std::string& text) {
  icon.tooltip = text;
  if (icon.icon) gtk_status_icon_set_tooltip_text(icon.icon, text.c_str());
}

void xembed_icon_popup_menu(XembedIcon& icon) {
  if (icon.menu) gtk_menu_popup_at_pointer(GTK_MENU(icon.menu), nullptr);
}

}  // namespace pb::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
