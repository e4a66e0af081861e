"""End-to-end tests of the tray on a D-Bus session bus of the test's own: the real program under
Xvfb with openbox, shown by a StatusNotifierWatcher of the test's own, by xfce4-panel's status
tray (a real StatusNotifierItem host), and moving between trayer's XEmbed tray and a watcher
that comes and goes."""

import datetime
import os
import re
import shutil
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402
from program import Program, day_keys, db_path  # noqa: E402
from sni import (WATCHER_NAME, WATCHER_PATH, BusClient, Watcher,  # noqa: E402
                 argb_pixmap_of_png)
from xsession import XSession, wait_for  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
SCREENSHOT_DIR = Path(os.environ.get("PB_SCREENSHOT_DIR", ROOT / "build"))
ICON_SIZES = [16, 24, 32, 48, 64, 256]


def tooltip(keys, clicks, words):
    return f"Pressborne today: {keys} keys \u00b7 {clicks} clicks \u00b7 {words} words (click to open)"


def today():
    return datetime.date.today().isoformat()


NOWHERE = "[tray] no system tray and no StatusNotifierItem host shows the icon"


class TrayTest(unittest.TestCase):
    def session(self, tray, window_manager=True):
        s = XSession(window_manager=window_manager, tray=tray)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        s.start_session_bus()
        return s

    def program(self, session):
        p = Program(session).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        return p

    def bus_client(self, kind, session):
        c = kind(session.bus_address)
        self.addCleanup(c.stop)
        return c

    def assert_on_watcher(self, watcher, program, service, why):
        """The icon has left trayer for the watcher's host, and Activate toggles the panel."""
        self.assertTrue(wait_for(lambda: program.tray_icon() is None, 10), why)
        watcher.activate(service)
        self.assertTrue(program.wait_panel(True), "Activate did not show the panel")
        watcher.activate(service)
        self.assertTrue(program.wait_panel(False), "the second Activate did not hide the panel")

    def later_start(self, session, name):
        """Starts the program again, as a menu entry would, and waits for it to end with 0."""
        later = Program(session, name=name).start()
        self.assertEqual(later.wait_exit(20), 0, f"the {name} start did not end with 0\n"
                         + later.log())

    def registered(self, watcher, program):
        """The registration of `program`'s item: (service name, sender)."""
        reg = watcher.wait_registration(15)
        self.assertIsNotNone(reg, "the program did not register with the watcher\n" + program.log())
        service, sender = reg
        self.assertRegex(service, rf"^org\.kde\.StatusNotifierItem-{program.pid}-\d+$")
        self.assertEqual(watcher.owner_pid(service), program.pid)
        return service, sender

    def test_a_watcher_reads_the_item_follows_its_tooltip_and_drives_panel_and_menu(self):
        s = self.session(tray=True)
        w = self.bus_client(Watcher, s).start()
        p = self.program(s)
        service, sender = self.registered(w, p)
        # Read once the first tick has set the tooltip, so that it holds still while it is read.
        self.assertTrue(wait_for(lambda: w.get(service, "ToolTip")[2] == tooltip(0, 0, 0), 10),
                        w.get(service, "ToolTip"))

        props = w.get_all(service)
        expected = {
            "Category": "ApplicationStatus", "Id": "com.pressborne.app", "Title": "Pressborne",
            "Status": "Active", "WindowId": 0, "ItemIsMenu": False, "Menu": "/MenuBar",
            "IconName": "", "OverlayIconName": "", "AttentionIconName": "",
            "AttentionMovieName": "", "OverlayIconPixmap": [], "AttentionIconPixmap": [],
        }
        self.assertEqual({k: props.get(k) for k in expected}, expected)
        # Hosts read the properties one by one as well.
        for name, value in props.items():
            self.assertEqual(w.get(service, name), value, name)
        pixmaps = props["IconPixmap"]
        self.assertEqual([(pw, ph) for pw, ph, _ in pixmaps], [(n, n) for n in ICON_SIZES])
        for pw, ph, data in pixmaps:
            self.assertEqual((pw, ph, bytes(data)),
                             argb_pixmap_of_png(ROOT / "icons" / f"{pw}x{ph}.png"),
                             f"the {pw} px pixmap is not the icon in ARGB32, network byte order")
        # The counts are the tooltip's title: some hosts show only the title.
        self.assertEqual(props["ToolTip"], ("", [], tooltip(0, 0, 0), ""))

        # Never in both trays: trayer is running, and the icon does not dock there.
        self.assertTrue(s.tray_alive())
        self.assertIsNone(p.tray_icon(), "the XEmbed icon docked beside the StatusNotifierItem")

        # The tooltip, set every second, is announced only when its text changes.
        quiet = time.monotonic()
        time.sleep(3)
        self.assertEqual(w.signals_from(sender, "NewToolTip", since=quiet), [],
                         "NewToolTip without a change of text")
        typing = time.monotonic()
        s.xdotool("type", "--delay", "40", "ab c")
        time.sleep(3)
        texts = [t for _, _, t in w.tooltips_from(sender, since=typing)]
        self.assertTrue(texts, "no NewToolTip after typing")
        self.assertEqual(texts[-1], tooltip(4, 0, 1))
        self.assertEqual(len(w.signals_from(sender, "NewToolTip", since=typing)), len(texts))
        for before, after in zip(texts, texts[1:]):
            self.assertNotEqual(before, after, f"a NewToolTip brought no new text: {texts}")
        self.assertEqual(w.get(service, "ToolTip"), ("", [], tooltip(4, 0, 1), ""))

        # Activate is the left click: it shows the panel, and again hides it. The middle
        # button's SecondaryActivate does nothing.
        w.activate(service)
        self.assertTrue(p.wait_panel(True), "Activate did not show the panel")
        self.assertTrue(wait_for(p.panel_focused, 5), "the panel shown by Activate has no focus")
        w.activate(service)
        self.assertTrue(p.wait_panel(False), "the second Activate did not hide the panel")
        w.activate(service, "SecondaryActivate")
        time.sleep(1)
        self.assertFalse(p.panel_shown(), "SecondaryActivate showed the panel")

        layout = w.menu_layout(service, props["Menu"])
        self.assertEqual([label for _, label in layout], ["Open panel", "Quit Pressborne"])
        item = {label: item_id for item_id, label in layout}
        w.menu_click(service, props["Menu"], item["Open panel"])
        self.assertTrue(p.wait_panel(True), '"Open panel" did not show the panel')
        w.menu_click(service, props["Menu"], item["Open panel"])
        self.assertTrue(p.wait_panel(False), '"Open panel" did not hide the shown panel')

        # Keys typed right before quitting: no periodic write comes in between.
        s.xdotool("type", "--delay", "40", "qqq")
        wait_for(lambda: w.get(service, "ToolTip")[2] == tooltip(7, 0, 1), 5)
        try:
            w.menu_click(service, props["Menu"], item["Quit Pressborne"])
        except GLib.Error:
            pass  # the program may end before its answer has left
        self.assertEqual(p.wait_exit(10), 0, '"Quit Pressborne" did not end with 0\n' + p.log())
        keys = day_keys(db_path(s), today())
        self.assertEqual((keys.get("Q"), keys.get("A"), keys.get("Space")), (3, 1, 1), keys)

    def test_the_icon_moves_to_a_watcher_that_comes_later_and_back_when_it_goes(self):
        s = self.session(tray=True)
        p = self.program(s)
        self.assertTrue(p.wait_docked(15), "no watcher yet: the icon did not dock in trayer\n" + p.log())

        time.sleep(max(0.0, 3.0 - (time.monotonic() - p.started_at)))
        w = self.bus_client(Watcher, s).start()
        service, _ = self.registered(w, p)
        # From its registration on, the item's tooltip is the text of the moment, not the one
        # it had at start-up.
        tip = w.get(service, "ToolTip")
        read_after = time.monotonic() - w.registered_at[0]
        self.assertEqual(tip[2], tooltip(0, 0, 0),
                         f"the tooltip read {read_after:.2f} s after the registration")
        self.assert_on_watcher(w, p, service,
                               "the XEmbed icon stayed docked beside the StatusNotifierItem")

        w.stop()
        self.assertTrue(p.wait_docked(15), "the icon did not come back to trayer when the watcher went")
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the icon back in trayer does not toggle the panel")
        p.click_tray(1)
        self.assertTrue(p.wait_panel(False))

        again = self.bus_client(Watcher, s).start()
        self.registered(again, p)
        self.assertTrue(wait_for(lambda: p.tray_icon() is None, 10),
                        "the icon stayed in trayer when a watcher came again")
        again.stop()
        self.assertTrue(p.wait_docked(15))

        # A session bus that goes away leaves the program running, its icon in trayer.
        s.stop_session_bus()
        time.sleep(1)
        self.assertIsNone(p.proc.poll(), "the program ended with the session bus\n" + p.log())
        self.assertIsNotNone(p.tray_icon())
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True))

    def test_a_watcher_that_refuses_the_icon_leaves_it_in_the_system_tray(self):
        s = self.session(tray=True)
        w = self.bus_client(lambda address: Watcher(address, refuse=True), s).start()
        p = self.program(s)
        self.registered(w, p)
        self.assertTrue(p.wait_docked(15), "refused by the watcher, the icon is in no tray\n" + p.log())
        self.assertTrue(p.wait_log("[tray] the StatusNotifierItem watcher did not take the icon"),
                        p.log())
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True))

    def test_a_watcher_without_a_host_leaves_the_icon_in_the_system_tray_until_one_comes(self):
        s = self.session(tray=True)
        w = self.bus_client(lambda address: Watcher(address, host=False), s).start()
        p = self.program(s)
        self.assertTrue(p.wait_docked(15), "a watcher without a host took the icon from trayer\n"
                        + p.log())
        self.assertTrue(p.wait_log("[tray] the StatusNotifierItem watcher has no host"), p.log())

        # A host registers, told by the watcher's signal alone: the icon goes to the watcher.
        w.set_host(True, properties_changed=False)
        service, _ = self.registered(w, p)
        self.assert_on_watcher(w, p, service, "the icon stayed in trayer when a host came")

        # The host goes, told by the property's change alone: the icon is back in trayer.
        w.set_host(False, signal=False)
        self.assertTrue(p.wait_docked(15), "the icon did not come back to trayer when the host went\n"
                        + p.log())
        self.assertTrue(p.wait_log("[tray] the StatusNotifierItem host has gone"), p.log())
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the icon back in trayer does not toggle the panel")
        tray_lines = [line for line in p.log().splitlines() if line.startswith("[tray]")]
        self.assertEqual(len(tray_lines), 2, tray_lines)

    def test_with_no_tray_at_all_a_later_start_shows_the_panel(self):
        # Stock GNOME, a bare window manager, a bare X server, a watcher no host stands behind:
        # nothing shows the icon, and a later start is the way to the panel.
        cases = [("a bare X server", False, None), ("a window manager", True, None),
                 ("a watcher without a host", True, False)]
        for name, window_manager, host in cases:
            with self.subTest(name):
                s = self.session(tray=False, window_manager=window_manager)
                if host is not None:
                    self.bus_client(lambda address: Watcher(address, host=host), s).start()
                p = self.program(s)
                self.assertTrue(p.wait_log(NOWHERE, 15), "nothing said the icon shows nowhere\n"
                                + p.log())
                self.assertFalse(p.panel_shown())
                self.later_start(s, "second")
                self.assertTrue(p.wait_panel(True), "a later start did not show the panel")
                self.assertEqual(p.log().count(NOWHERE), 1, p.log())

    def test_while_the_icon_is_docked_a_later_start_shows_nothing(self):
        s = self.session(tray=True)
        p = self.program(s)
        self.assertTrue(p.wait_docked(15), p.log())
        self.later_start(s, "second")

        # The tray goes: the hand-over of the start before was long handled by then, and the
        # panel stayed hidden; the next start shows it.
        s.stop(s.tray_proc)
        self.assertTrue(p.wait_log(NOWHERE, 15), "nothing said the icon shows nowhere\n" + p.log())
        self.assertFalse(p.panel_shown(), "a start while the icon was docked showed the panel")
        self.later_start(s, "third")
        self.assertTrue(p.wait_panel(True), "a later start without a tray did not show the panel")

    def test_no_tooltip_over_the_open_menu(self):
        s = self.session(tray=True)
        p = self.program(s)
        self.assertTrue(p.wait_docked(15), p.log())
        p.click_tray(3)
        self.assertTrue(wait_for(p.menu, 5), "the right button opened no menu")
        # GTK opens a tooltip half a second after the pointer rests; give it three times that.
        tip = wait_for(lambda: tooltip_window(s), 1.5)
        self.assertIsNone(tip, "the icon's tooltip opened over its menu")
        s.xdotool("key", "Escape")
        self.assertTrue(wait_for(lambda: p.menu() is None, 5))

    def test_at_scale_2_the_icon_is_drawn_from_the_image_of_its_device_pixels(self):
        s = self.session(tray=False)
        # A tray of 64 device pixels, as a panel on a scaled screen has.
        s.tray_proc = s.start(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "64", "--SetDockType", "true", "--expand",
                               "true"], name="trayer")
        s.tray = True
        self.assertTrue(wait_for(lambda: s.tray_owner() and s.tray_panel_viewable(), 15),
                        s.log_of("trayer"))
        p = Program(s, env={"GDK_SCALE": "2"}).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(15), p.log())
        last = [0.0, None]

        def drawn():
            geometry = p.tray_icon()
            if not geometry:
                return False
            x, y, w, h = geometry
            last[:] = [icon_match(p.screen_pixels(x, y, w, h), h), geometry]
            return last[0] >= 0.98
        wait_for(drawn, 10, 0.5)
        share, (x, y, w, h) = last
        self.assertGreaterEqual(h, 48, f"trayer gave the icon a slot of {w} x {h}")
        shot = SCREENSHOT_DIR / "tray-icon-2x.png"
        s.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", str(shot)])
        s.run(["mogrify", "-scale", "400%", str(shot)])
        self.assertGreaterEqual(share, 0.98,
                                f"the {w} x {h} icon is not drawn from the embedded image of its "
                                f"size (opaque pixels alike: {share:.2f}; see {shot})")

    def test_xfce4_panel_shows_the_icon_and_its_clicks_reach_the_program(self):
        s = self.session(tray=False)
        channel = s.home / ".config/xfce4/xfconf/xfce-perchannel-xml"
        channel.mkdir(parents=True)
        shutil.copy(Path(__file__).with_name("xfce4-panel.xml"), channel)
        s.start(["xfce4-panel"], name="xfce4-panel")
        c = self.bus_client(BusClient, s).start()
        self.assertTrue(wait_for(lambda: c.has_owner(WATCHER_NAME), 20),
                        "xfce4-panel's status tray took no watcher name\n" + s.log_of("xfce4-panel"))

        p = self.program(s)
        items = lambda: c.get(WATCHER_NAME, "RegisteredStatusNotifierItems",  # noqa: E731
                              path=WATCHER_PATH, interface=WATCHER_NAME)
        self.assertTrue(wait_for(lambda: any(re.match(rf"org\.kde\.StatusNotifierItem-{p.pid}-", i)
                                             for i in items()), 15),
                        f"not registered with xfce4-panel: {items()}\n{p.log()}")
        icon = wait_for(lambda: panel_icon(p), 15)
        self.assertIsNotNone(icon, "no icon in xfce4-panel")
        x, y, w, h = icon
        # One icon, of panel size: the status tray also hosts XEmbed icons, and shows none.
        self.assertLessEqual(max(w, h), 32, f"more than one icon in the panel: {icon}")
        self.assertIsNone(p.tray_icon())

        s.xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.3)
        s.xdotool("click", 1)
        self.assertTrue(p.wait_panel(True), "a left click in xfce4-panel did not show the panel")
        glyphs = p.wait_panel_glyphs()
        self.assertTrue(all(g >= 20 and b >= 20 for g, b in glyphs.values()),
                        f"blank glyphs on the panel (glyph, empty pixels): {glyphs}")
        p.screenshot(SCREENSHOT_DIR / "tray-xfce4-panel.png")

        # The right button opens the host's own rendering of the item's menu.
        s.xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.3)
        s.xdotool("click", 3)
        menu = wait_for(lambda: host_menu(s), 10)
        self.assertIsNotNone(menu, "xfce4-panel opened no menu for the item")
        mx, my, mw, mh = menu
        s.xdotool("mousemove", mx + mw // 2, my + 3 * mh // 4)
        time.sleep(0.3)
        s.xdotool("click", 1)
        self.assertEqual(p.wait_exit(10), 0, '"Quit Pressborne" in xfce4-panel did not end with 0')


def panel_icon(program):
    """(x, y, width, height) of the program's icon in the panel along the top of the screen:
    the box around its violet pixels (the panel itself is light grey)."""
    rows = program.screen_pixels(0, 0, 1280, 40) or []
    points = [(px, py) for py, row in enumerate(rows) for px, (r, g, b) in enumerate(row)
              if b > 180 and g < 110 and r > 90]
    if len(points) < 50:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def tooltip_window(session):
    """(width, height) of a shown tooltip of the program, or None."""
    tree = session.run(["xwininfo", "-root", "-tree"]).stdout
    for line in tree.splitlines():
        m = re.match(r'     (0x[0-9a-f]+) "Pressborne": \("pressborne".*?(\d+)x(\d+)\+', line)
        if not m:
            continue
        kind = session.run(["xprop", "-id", m.group(1), "_NET_WM_WINDOW_TYPE"]).stdout
        if ("_NET_WM_WINDOW_TYPE_TOOLTIP" in kind
                and "IsViewable" in session.run(["xwininfo", "-id", m.group(1)]).stdout):
            return int(m.group(2)), int(m.group(3))
    return None


def icon_match(rows, side):
    """The share of the embedded picture's opaque pixels that the docked icon (`rows` of the
    screen, `side` device pixels high) shows alike, with the picture taken from the embedded
    image of that size (or the next larger one brought down to it, as the display's pixels
    ask). The picture is centred across the slot."""
    sizes = [n for n in ICON_SIZES if n >= side] or [ICON_SIZES[-1]]
    pix = GdkPixbuf.Pixbuf.new_from_file(str(ROOT / "icons" / f"{sizes[0]}x{sizes[0]}.png"))
    if pix.get_width() != side:
        pix = pix.scale_simple(side, side, GdkPixbuf.InterpType.HYPER)
    if not rows or len(rows) < side:
        return 0.0
    stride, data = pix.get_rowstride(), pix.get_pixels()
    best = 0.0
    for left in range(0, len(rows[0]) - side + 1):
        alike = total = 0
        for py in range(side):
            for px in range(side):
                r, g, b, a = data[py * stride + px * 4:py * stride + px * 4 + 4]
                if a != 255:
                    continue
                total += 1
                sr, sg, sb = rows[py][left + px]
                alike += max(abs(sr - r), abs(sg - g), abs(sb - b)) <= 3
        best = max(best, alike / total if total else 0.0)
    return best


def host_menu(session):
    """(x, y, width, height) of an open popup menu of the panel's status tray, or None."""
    tree = session.run(["xwininfo", "-root", "-tree"]).stdout
    for line in tree.splitlines():
        m = re.match(r"\s+(0x[0-9a-f]+) .*\(\"wrapper-2\.0\" .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", line)
        if not m:
            continue
        wid = m.group(1)
        kind = session.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"]).stdout
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" not in kind and "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" not in kind:
            continue
        if "IsViewable" in session.run(["xwininfo", "-id", wid]).stdout:
            w, h, x, y = map(int, m.groups()[1:])
            return x, y, w, h
    return None


if __name__ == "__main__":
    unittest.main()
