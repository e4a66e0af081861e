// The StatusNotifierItem interface on GDBus. The menu is libdbusmenu-glib's server: the
// dbusmenu protocol (layout, revisions, events) is that library's, not ours.
#include "platform/linux/tray_sni.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/gobject_ptr.h"

namespace pb::platform::gtk {

namespace {

// The item's object path. Its Menu property points hosts to kMenuPath, where the dbusmenu server
// serves the items.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Calls go to whichever connection owns this well-known name at the moment of the call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer within this time is taken as one that will not show the item.
constexpr int kRegisterTimeoutMs = 10000;

// Only reads are described here, so hosts can get these properties but never set them; the vtable
// accordingly has no setter.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once, on the first call. The node is never freed, so the returned interface info stays
// valid for the life of the process; a parse failure gives null on every call.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// An empty a(iiay), used for the overlay, attention and tooltip pictures that the item does not
// have.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Hosts take the pixels as ARGB32 in network byte order: alpha, red, green, blue.
GVariant* pixmap_of(const Image& img) {
  // Each pixel is reordered from RGBA to ARGB, so (10,20,30,255) becomes (255,10,20,30). The loop
  // stops when fewer than four bytes remain.
  std::vector<guint8> argb(img.rgba.size());
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    argb[i] = img.rgba[i + 3];
    argb[i + 1] = img.rgba[i];
    argb[i + 2] = img.rgba[i + 1];
    argb[i + 3] = img.rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  // "@ay" takes the byte variant as it is. The tuple is handed to the builder in pixmaps_of.
  return g_variant_new("(ii@ay)", img.width, img.height, bytes);
}

// The same size rule that the callers apply: a 16x16 image needs exactly 1024 bytes.
bool well_formed(const Image& img) {
  return img.width > 0 && img.height > 0 &&
         img.rgba.size() ==
             static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4;
}

// Every size of the picture, smallest first; the host picks the one that fits its panel.
GVariantPtr pixmaps_of(const TrayIconSpec& spec) {
  // Malformed sizes are skipped. The main image is added only when no listed size has its
  // dimensions, so a 32x32 main image with sizes 16 and 32 yields 16 and 32, each once.
  std::vector<const Image*> images;
  for (const auto& img : spec.sizes)
    if (well_formed(img)) images.push_back(&img);
  const bool have_main = std::ranges::any_of(images, [&](const Image* img) {
    return img->width == spec.image.width && img->height == spec.image.height;
  });
  if (!have_main && well_formed(spec.image)) images.push_back(&spec.image);
  // Sorted by width only. std::ranges::sort is not stable, so images of equal width may come out
  // in any order.
  std::ranges::sort(images, {}, [](const Image* img) { return img->width; });
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Image* img : images) g_variant_builder_add_value(&b, pixmap_of(*img));
  // g_variant_builder_end gives a floating value; sinking it gives GVariantPtr the one reference
  // that IconPixmap reads add to.
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&b)));
}

}  // namespace

// Owned through SniItemPtr. Its address is the user data of the exported object, of the name
// ownership and of every menu item closure.
struct SniItem {
  GObjectPtr<GDBusConnection> bus;
  std::string tray_id;
  std::string identifier;
  std::string title;
  std::string tooltip;
  GVariantPtr pixmaps;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const MenuEvent&)> on_menu_event;
  std::function<void()> on_context_menu;
  guint object_id = 0;
  std::string bus_name;
  guint name_id = 0;
  // Set when the bus name is acquired and cleared when it is lost; while it is false,
  // sni_item_register only queues.
  bool name_held = false;
  std::vector<std::function<void(Status)>> waiting;  // registrations waiting for the bus name
  // Cancelling it stops pending RegisterStatusNotifierItem calls from reaching their done
  // callbacks.
  GObjectPtr<GCancellable> cancel;
  // Declared last, so the menu goes first among the members, while bus and the rest are still
  // alive.
  GObjectPtr<DbusmenuServer> menu;

  SniItem() = default;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;
  // No answer, name or method call reaches the item once it is gone; the objects go after.
  ~SniItem() {
    // The destructor body runs before any member is destroyed: pending calls are cancelled, the
    // name is released and the object is unexported. Zero ids mark steps that were never reached.
    if (cancel) g_cancellable_cancel(cancel.get());
    if (name_id) g_bus_unown_name(name_id);
    if (object_id) g_dbus_connection_unregister_object(bus.get(), object_id);
  }
};

// Defined here so that the header only needs SniItem declared, not defined.
void SniItemDeleter::operator()(SniItem* item) const { delete item; }

namespace {

// Both events are delivered synchronously, one right after the other.
void click(SniItem& self, MouseButton button) {
  if (!self.on_icon_event) return;
  // What a click on an icon delivers: the press, then the release that the handlers act on.
  self.on_icon_event({self.tray_id, TrayEventKind::Click, button, ButtonState::Down});
  self.on_icon_event({self.tray_id, TrayEventKind::Click, button, ButtonState::Up});
}

// Scroll is answered like the other methods but has no effect.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SniItem*>(data);
  const std::string_view name(method);
  // The host gets its answer first: the handler may take a while, or end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    click(*self, MouseButton::Left);
  } else if (name == "SecondaryActivate") {
    click(*self, MouseButton::Middle);
  } else if (name == "ContextMenu") {
    if (self->on_context_menu) self->on_context_menu();
  }
}

// GDBus takes ownership of the returned value: fresh floating variants, or, for IconPixmap, an
// extra reference on the stored one. Category, Status and WindowId are constants.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer data) {
  auto* self = static_cast<SniItem*>(data);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->identifier.c_str());
  if (name == "Title") return g_variant_new_string(self->title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(self->pixmaps.get());
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // The text is the title: some hosts show only the title, others the title and a non-empty
  // description, which would then say the same twice.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void finish_waiting(SniItem& self, const Status& outcome) {
  auto waiting = std::exchange(self.waiting, {});
  for (auto& done : waiting) {
    if (outcome) {
      sni_item_register(self, std::move(done));
    } else {
      done(outcome);
    }
  }
}

struct MenuItemData {
  SniItem* item;
  std::string id;
};

// Each item and the root lose their creation reference once attached, so the item tree is owned
// through the server.
DbusmenuServer* make_menu(SniItem& self, const std::vector<MenuItemSpec>& items) {
  DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& spec : items) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, spec.text.c_str());
    g_signal_connect_data(
        mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
        G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
          auto* d = static_cast<MenuItemData*>(data);
          if (d->item->on_menu_event) d->item->on_menu_event(MenuEvent{d->id});
        }),
        new MenuItemData{&self, spec.id},
        [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }, GConnectFlags{});
    dbusmenu_menuitem_child_append(root, mi);
    g_object_unref(mi);
  }
  dbusmenu_server_set_root(server, root);
  g_object_unref(root);
  return server;
}

}  // namespace

// The steps run in order: fields are filled from the spec, then the object is exported, the menu
// is made and the bus name is requested. An early return drops self, whose destructor undoes only
// the steps whose ids are set.
std::expected<SniItemPtr, std::string> sni_item_new(GDBusConnection* bus, const TrayIconSpec& spec,
                                                    const Identity& identity,
                                                    std::function<void()> on_context_menu) {
  GDBusInterfaceInfo* interface = item_interface();
  if (!interface) return std::unexpected("the StatusNotifierItem interface could not be read");

  SniItemPtr self(new SniItem);
  // The item keeps its own reference, so the caller's connection may go first.
  self->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  self->cancel.reset(g_cancellable_new());
  self->tray_id = spec.id;
  self->identifier = identity.identifier;
  self->title = identity.product_name;
  self->tooltip = spec.tooltip;
  self->pixmaps = pixmaps_of(spec);
  self->on_icon_event = spec.on_icon_event;
  self->on_menu_event = spec.on_menu_event;
  self->on_context_menu = std::move(on_context_menu);

  // Static, because the registration keeps using the vtable after this call returns.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  g_autoptr(GError) err = nullptr;
  self->object_id = g_dbus_connection_register_object(bus, kItemPath, interface, &vtable,
                                                      self.get(), nullptr, &err);
  if (!self->object_id)
    return std::unexpected(err ? err->message : "the item could not be exported");
  self->menu.reset(make_menu(*self, spec.menu));

  // The name the watcher is told; hosts find the item's object under it.
  static int items = 0;
  // A process id and a per-process counter that never reuses a value: the second item of process
  // 4242 is "org.kde.StatusNotifierItem-4242-2".
  self->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
  // Acquiring the name releases the queued registrations to the watcher; losing it, or never
  // getting it, fails each queued registration. Registrations already sent are not repeated either
  // way.
  self->name_id = g_bus_own_name_on_connection(
      bus, self->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<SniItem*>(data);
        item->name_held = true;
        finish_waiting(*item, {});
      },
      +[](GDBusConnection*, const gchar* name, gpointer data) {
        auto* item = static_cast<SniItem*>(data);
        item->name_held = false;
        finish_waiting(*item,
                       std::unexpected(std::string("the bus name ") + name + " could not be had"));
      },
      self.get(), nullptr);
  return self;
}

// The Call owns done until the reply arrives; the unique_ptr in the callback frees it on every
// path. A reply carrying no error counts as success, a timeout after kRegisterTimeoutMs as
// failure, and a cancellation calls nothing.
void sni_item_register(SniItem& item, std::function<void(Status)> done) {
  if (!item.name_held) {
    item.waiting.push_back(std::move(done));
    return;
  }
  struct Call {
    std::function<void(Status)> done;
  };
  g_dbus_connection_call(
      item.bus.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kRegisterTimeoutMs, item.cancel.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        g_autoptr(GError) err = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (reply) {
          call->done({});
        } else if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          call->done(std::unexpected(std::string(err->message)));
        }
      },
      new Call{std::move(done)});
}

// The signal carries no arguments and goes to no destination in particular. Hosts then read
// ToolTip again and get the stored text through on_get_property.
void sni_item_set_tooltip(SniItem& item, const std::string& text) {
  item.tooltip = text;
  g_dbus_connection_emit_signal(item.bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip",
                                nullptr, nullptr);
}

}  // namespace pb::platform::gtk
