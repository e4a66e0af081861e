// Tray icons through GtkStatusIcon (the XEmbed system tray). Without a tray host the icon is
// simply not embedded yet; it docks when a host starts.
#include "platform/linux/tray_xembed.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/linux/gobject_ptr.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pb::platform::gtk {

namespace {

struct MenuDestroy {
  void operator()(GtkWidget* menu) const {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
};

}  // namespace

struct XembedIcon {
  std::string id;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const MenuEvent&)> on_menu_event;
  std::function<void()> on_embedded_change;
  std::string title;
  std::string tooltip;
  GObjectPtr<GdkPixbuf> pixbuf;                 // the picture the status icon is made with
  std::vector<GObjectPtr<GdkPixbuf>> pictures;  // every size of it, smallest first
  std::unique_ptr<GtkWidget, MenuDestroy> menu;
  bool menu_open = false;
  GObjectPtr<GtkStatusIcon> icon;  // made when first shown
};

void XembedIconDeleter::operator()(XembedIcon* icon) const { delete icon; }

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

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() !=
          static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
    return nullptr;
  g_autoptr(GBytes) bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                         img.width, img.height, img.width * 4));
}

// The tooltip is off while the menu is open: it would open over the menu's first item.
void open_menu(XembedIcon& self, const GdkEvent* trigger) {
  if (!self.menu) return;
  self.menu_open = true;
  if (self.icon) gtk_status_icon_set_has_tooltip(self.icon.get(), FALSE);
  gtk_menu_popup_at_pointer(GTK_MENU(self.menu.get()), trigger);
}

void on_menu_closed(GtkMenuShell*, gpointer data) {
  auto* self = static_cast<XembedIcon*>(data);
  self->menu_open = false;
  if (self->icon) gtk_status_icon_set_tooltip_text(self->icon.get(), self->tooltip.c_str());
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
  if (ev->button == 3) open_menu(*self, reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

// The image widget inside the status icon's tray window. GtkStatusIcon draws its picture at
// one pixel per logical pixel, which a scaled display then blows up; the picture is put there
// at the display's own pixels instead.
GtkImage* status_icon_image(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* window =
      gdk_x11_window_lookup_for_display(display, gtk_status_icon_get_x11_window_id(icon));
  if (!window) return nullptr;
  gpointer owner = nullptr;
  gdk_window_get_user_data(window, &owner);
  if (!GTK_IS_BIN(owner)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(owner));
  return GTK_IS_IMAGE(child) ? GTK_IMAGE(child) : nullptr;
}

// The embedded size of exactly `side` device pixels, else the smallest larger one brought down
// to it (the largest brought up when none is larger).
GObjectPtr<GdkPixbuf> picture_for(const XembedIcon& self, int side) {
  if (self.pictures.empty() || side <= 0) return nullptr;
  const auto fits = std::ranges::find_if(
      self.pictures, [side](const auto& p) { return gdk_pixbuf_get_width(p.get()) >= side; });
  GdkPixbuf* source = fits == self.pictures.end() ? self.pictures.back().get() : fits->get();
  if (gdk_pixbuf_get_width(source) == side && gdk_pixbuf_get_height(source) == side)
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(source)));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(source, side, side, GDK_INTERP_HYPER));
}

gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer data) {
  const auto* self = static_cast<XembedIcon*>(data);
  GtkImage* image = status_icon_image(icon);
  if (!image) return FALSE;  // GtkStatusIcon's own drawing
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(image));
  const auto picture = picture_for(*self, size * scale);
  if (!picture) return FALSE;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(picture.get(), scale, nullptr);
  gtk_image_set_from_surface(image, surface);
  cairo_surface_destroy(surface);
  return TRUE;
}

struct ItemData {
  XembedIcon* icon;
  std::string id;
};

}  // namespace

std::expected<XembedIconPtr, std::string> xembed_icon_new(
    const TrayIconSpec& spec, const std::string& title, std::function<void()> on_embedded_change) {
  auto pixbuf = pixbuf_of(spec.image);
  if (!pixbuf) return std::unexpected("tray icon image could not be made");

  XembedIconPtr self(new XembedIcon);
  self->id = spec.id;
  self->on_icon_event = spec.on_icon_event;
  self->on_menu_event = spec.on_menu_event;
  self->on_embedded_change = std::move(on_embedded_change);
  self->title = title;
  self->tooltip = spec.tooltip;
  self->pictures.emplace_back(GDK_PIXBUF(g_object_ref(pixbuf.get())));
  for (const auto& img : spec.sizes)
    if (auto p = pixbuf_of(img); p && img.width == img.height)
      self->pictures.push_back(std::move(p));
  std::ranges::stable_sort(self->pictures, {},
                           [](const auto& p) { return gdk_pixbuf_get_width(p.get()); });
  self->pixbuf = std::move(pixbuf);
  if (!spec.menu.empty()) {
    self->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : spec.menu) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* d = static_cast<ItemData*>(data);
            if (d->icon->on_menu_event) d->icon->on_menu_event(MenuEvent{d->id});
          }),
          new ItemData{self.get(), item.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(self->menu.get()), w);
    }
    g_signal_connect(self->menu.get(), "deactivate", G_CALLBACK(on_menu_closed), self.get());
    gtk_widget_show_all(self->menu.get());
  }

  return self;
}

void xembed_icon_set_visible(XembedIcon& icon, bool visible) {
  if (icon.icon) {
    gtk_status_icon_set_visible(icon.icon.get(), visible);
    return;
  }
  if (!visible) return;
  // Made only when first shown, and shown as it is made: a status icon that is hidden before it
  // has docked and shown again upsets GDK's bookkeeping of the icon's updates.
  icon.icon.reset(gtk_status_icon_new_from_pixbuf(icon.pixbuf.get()));
  GtkStatusIcon* status = icon.icon.get();
  gtk_status_icon_set_title(status, icon.title.c_str());
  gtk_status_icon_set_tooltip_text(status, icon.tooltip.c_str());
  g_signal_connect(status, "button-press-event", G_CALLBACK(on_press), &icon);
  g_signal_connect(status, "button-release-event", G_CALLBACK(on_release), &icon);
  g_signal_connect(status, "size-changed", G_CALLBACK(on_size_changed), &icon);
  g_signal_connect(status, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                     auto* self = static_cast<XembedIcon*>(d);
                     if (self->on_embedded_change) self->on_embedded_change();
                   }),
                   &icon);
}

void xembed_icon_set_tooltip(XembedIcon& icon, const std::string& text) {
  icon.tooltip = text;
  if (icon.icon && !icon.menu_open) gtk_status_icon_set_tooltip_text(icon.icon.get(), text.c_str());
}

void xembed_icon_popup_menu(XembedIcon& icon) { open_menu(icon, nullptr); }

bool xembed_icon_embedded(const XembedIcon& icon) {
  return icon.icon && gtk_status_icon_get_visible(icon.icon.get()) &&
         gtk_status_icon_is_embedded(icon.icon.get());
}

bool system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" +
      std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(
                                                               display, selection.c_str())) != None;
}

}  // namespace pb::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
