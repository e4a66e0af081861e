"""The StatusNotifierItem side of a test session bus, with GLib's own D-Bus (python3-gi): a
client that reads an item's properties, calls its methods and its dbusmenu, and records the
signals items send; and a small StatusNotifierWatcher of the test's own that records every
registration. Each serves its connection from a GLib main loop on a thread of its own, so the
test's thread can wait and call as it likes."""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


class BusClient:
    """One connection to the bus at `address`. Records every signal of the item interface as
    (monotonic time, sender, member); on NewToolTip it also reads the ToolTip property at once,
    so `tooltips` holds (time, sender, title) for each change an item announced."""

    def __init__(self, address):
        self.address = address
        self.signals = []
        self.tooltips = []
        self.lock = threading.Lock()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.connection = None
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        self._ready.wait(10)
        if self._error:
            raise self._error
        if not self.connection:
            raise RuntimeError("could not connect to the test bus")
        return self

    def _run(self):
        self.context.push_thread_default()
        try:
            self.connection = Gio.DBusConnection.new_for_address_sync(
                self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            self.connection.signal_subscribe(None, ITEM_INTERFACE, None, None, None,
                                             Gio.DBusSignalFlags.NONE, self._on_signal)
            self._setup()
        except Exception as e:  # handed to the thread that started this one
            self._error = e
        self._ready.set()
        if not self._error:
            self.loop.run()
        self.context.pop_thread_default()

    def _setup(self):
        pass

    def _on_signal(self, connection, sender, path, interface, member, params):
        now = time.monotonic()
        with self.lock:
            self.signals.append((now, sender, member))
        if member == "NewToolTip":
            tip = self.get(sender, "ToolTip", path=path)
            with self.lock:
                self.tooltips.append((now, sender, tip[2]))

    def stop(self):
        if self.loop.is_running():
            self.context.invoke_full(GLib.PRIORITY_DEFAULT, self._quit)
            self._thread.join(10)
        if self.connection and not self.connection.is_closed():
            self.connection.close_sync(None)

    def _quit(self):
        self._teardown()
        self.loop.quit()
        return False

    def _teardown(self):
        pass

    # -- calls, from any thread

    def call(self, service, path, interface, method, args=None, reply=None, timeout=10):
        value = self.connection.call_sync(service, path, interface, method, args,
                                          GLib.VariantType(reply) if reply else None,
                                          Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return value.unpack() if value is not None else None

    def get(self, service, prop, path=ITEM_PATH, interface=ITEM_INTERFACE):
        return self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def get_all(self, service, path=ITEM_PATH, interface=ITEM_INTERFACE):
        return self.call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (interface,)), "(a{sv})")[0]

    def owner_pid(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def activate(self, service, method="Activate"):
        self.call(service, ITEM_PATH, ITEM_INTERFACE, method, GLib.Variant("(ii)", (0, 0)))

    def menu_layout(self, service, menu_path):
        """[(id, label)] of the menu's top-level items, in order."""
        revision, (root_id, props, children) = self.call(
            service, menu_path, MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label")) for child in children]

    def menu_click(self, service, menu_path, item_id):
        self.call(service, menu_path, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def signals_from(self, sender, member=None, since=0.0):
        with self.lock:
            return [s for s in self.signals
                    if s[1] == sender and s[0] >= since and (member is None or s[2] == member)]

    def tooltips_from(self, sender, since=0.0):
        with self.lock:
            return [t for t in self.tooltips if t[1] == sender and t[0] >= since]


class Watcher(BusClient):
    """A StatusNotifierWatcher: owns the watcher name, answers registrations and records each
    as (service as given, sender's unique name), with its monotonic time in `registered_at`.
    One made with `refuse` answers every
    registration with an error. `host` is what it says of IsStatusNotifierHostRegistered;
    `set_host` changes it and tells its clients as a real watcher would."""

    def __init__(self, address, refuse=False, host=True):
        super().__init__(address)
        self.refuse = refuse
        self.host = host
        self.registrations = []
        self.registered_at = []
        self._object_id = 0
        self._owned = threading.Event()

    def _setup(self):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self._object_id = self.connection.register_object(
            WATCHER_PATH, info, self._on_call, self._on_get_property, None)
        flags = 0x4  # DBUS_NAME_FLAG_DO_NOT_QUEUE: this test's watcher is the only one
        result = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", GLib.Variant("(su)", (WATCHER_NAME, flags)), "(u)")[0]
        if result != 1:
            raise RuntimeError(f"the watcher name was not had: RequestName answered {result}")

    def _teardown(self):
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReleaseName", GLib.Variant("(s)", (WATCHER_NAME,)), "(u)")
        self.connection.unregister_object(self._object_id)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            with self.lock:
                self.registrations.append((params.unpack()[0], sender))
                self.registered_at.append(time.monotonic())
            if self.refuse:
                invocation.return_dbus_error("org.kde.StatusNotifierWatcher.Error.Refused",
                                             "this watcher takes no items")
                return
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (params.unpack()[0],)))
        invocation.return_value(None)

    def _on_get_property(self, connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [r[0] for r in self.registrations])
        if prop == "IsStatusNotifierHostRegistered":
            with self.lock:
                return GLib.Variant("b", self.host)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def set_host(self, present, signal=True, properties_changed=True):
        """A host registers (`present`) or goes. The watcher says so with its signal
        (StatusNotifierHostRegistered or StatusNotifierHostUnregistered) when `signal`, and with
        PropertiesChanged of IsStatusNotifierHostRegistered when `properties_changed`; a real
        watcher may send either or both."""
        with self.lock:
            self.host = present
        done = threading.Event()

        def tell():
            if signal:
                name = "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered"
                self.connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, name, None)
            if properties_changed:
                self.connection.emit_signal(
                    None, WATCHER_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", (WATCHER_NAME, {
                        "IsStatusNotifierHostRegistered": GLib.Variant("b", present)}, [])))
            self.connection.flush_sync(None)
            done.set()
            return False
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, tell)
        if not done.wait(10):
            raise RuntimeError("the watcher did not send its host signals")

    def wait_registration(self, timeout=15.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if self.registrations:
                    return self.registrations[0]
            time.sleep(0.05)
        return None


def argb_pixmap_of_png(path):
    """(width, height, bytes) of a PNG file as a StatusNotifierItem pixmap: ARGB32 in network
    byte order, straight alpha, top row first."""
    pix = GdkPixbuf.Pixbuf.new_from_file(str(path))
    if not pix.get_has_alpha():
        pix = pix.add_alpha(False, 0, 0, 0)
    w, h, stride = pix.get_width(), pix.get_height(), pix.get_rowstride()
    data = pix.get_pixels()
    out = bytearray()
    for y in range(h):
        row = data[y * stride:y * stride + w * 4]
        for x in range(0, w * 4, 4):
            r, g, b, a = row[x:x + 4]
            out += bytes((a, r, g, b))
    return w, h, bytes(out)
