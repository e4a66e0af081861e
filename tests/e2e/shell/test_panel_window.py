"""The panel window as the user meets it, in the real program under Xvfb with openbox and
trayer: its page and the engine's processes made at the first show and let go long after a hide,
made again when the engine's web process ended, what the page keeps across that, where the
window comes back, what a right click on the page offers, and no door into the page from
outside."""

import os
import re
import socket
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "acceptance"))

from common import HEADER, NAME_FIELD, SYNC_BUTTON, Scenario, click_in_panel

from program import process_tree
import moved_clock
from moved_clock import MovedClock
from xsession import wait_for

SCREENSHOT_DIR = Path(os.environ.get("PB_SCREENSHOT_DIR",
                                     Path(__file__).resolve().parents[3] / "build"))


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def listening_ports():
    """Every TCP port that some process on this machine listens on."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


# Longer than the program keeps a hidden panel's page.
RELEASE_DELAY = 10 * 60


# In the panel's page: the theme button (top right of the 440-pixel-wide panel).
THEME_BUTTON = (412, 32)
# The sync line's time and outcome, as the page shows them after a sync and after a reload.
SYNC_LINE = re.compile(r"(?:synced|last sync) (\d\d:\d\d:\d\d .*)$", re.M)


def page_dark(p):
    """Whether the shown page has the dark theme, from its background beside the cards."""
    x, y, _, h = p.panel_geometry()
    px = p.screen_pixels(x + 3, y + h // 2, 1, 1)
    return bool(px) and max(px[0][0]) < 100


def web_processes(program):
    found = []
    for pid in process_tree(program.pid):
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "WebKitWebProces":
                found.append(pid)
        except OSError:
            pass
    return found


class PanelWindowTest(Scenario):

    def show_loaded(self, p, loads=1):
        """Shows the panel from the tray and waits for its page's `loads`-th load in this run."""
        p.open_panel()
        self.assertTrue(p.wait_log("[shell] page loaded", 30), "page did not load\n" + p.log())
        self.assertTrue(wait_for(lambda: p.log().count("[shell] page loaded") >= loads, 30),
                        p.log())

    def hide(self, p):
        p.click_tray(1)
        self.assertTrue(p.wait_panel(False), "the tray click did not hide the panel")

    @unittest.skipUnless(moved_clock.available(), "libfaketime (Debian package faketime) missing")
    def test_no_web_process_before_the_first_show_nor_long_after_a_hide(self):
        s = self.desktop()
        clock = MovedClock(s.home)
        p = self.program(s, env=clock.env)
        self.assertEqual(web_processes(p), [], "a web process before the panel was ever shown")
        self.assertNotIn("[shell] page loaded", p.log())

        self.show_loaded(p)
        self.assertEqual(len(web_processes(p)), 1, "no web process for the shown panel")
        self.hide(p)
        # Shown again soon after, it is the same page.
        p.open_panel()
        self.assertEqual(p.log().count("[shell] page loaded"), 1, "the page was made again")
        self.hide(p)

        clock.move_on(RELEASE_DELAY + 60)
        self.assertTrue(wait_for(lambda: not web_processes(p), 30),
                        "the web process outlived the hidden panel's page")
        self.show_loaded(p, loads=2)
        self.assertEqual(len(web_processes(p)), 1)
        self.assertTrue(wait_for(p.page_text, 30), "the page made again gives no text")

    def test_a_killed_web_process_gives_a_working_panel(self):
        s = self.desktop()
        p = self.program(s)
        self.show_loaded(p)
        # Killed while the panel is shown: the page comes back at once.
        os.kill(web_processes(p)[0], 9)
        self.assertTrue(p.wait_log("the page is made again now", 15), p.log())
        self.assertTrue(wait_for(lambda: p.log().count("[shell] page loaded") >= 2, 30), p.log())
        self.assertTrue(wait_for(p.page_text, 30), "no page after the web process was killed")

        # Killed while hidden: the page is made at the next show.
        self.hide(p)
        os.kill(web_processes(p)[0], 9)
        self.assertTrue(p.wait_log("the page is made again at the next show", 15), p.log())
        self.show_loaded(p, loads=3)
        self.assertTrue(wait_for(p.page_text, 30), "no page at the show after the kill")

    def test_an_update_found_while_no_page_exists_shows_once_the_panel_opens(self):
        s = self.desktop()
        srv = self.server()
        srv.route("GET", "/api/v1/version", status=200,
                  headers=[["content-type", "application/json"]],
                  body='{"version": "0.3.0", "url": "", "notes": "", "mandatory": false}')
        p = self.program(s, srv)
        # The background check, a while after the start, with no page to tell.
        self.assertTrue(srv.wait_requests("GET", "/api/v1/version", 1, 40))
        self.assertNotIn("[shell] page loaded", p.log())
        # The page's own check at its load gets no answer: only the kept event can show it.
        srv.route("GET", "/api/v1/version", status=500, headers=[], body="")
        self.show_loaded(p)
        text = p.wait_page_text(lambda t: "Update available" in t, 20)
        self.assertIn("v0.2.0 \u2192 v0.3.0\n", text)

    @unittest.skipUnless(moved_clock.available(), "libfaketime (Debian package faketime) missing")
    def test_theme_and_last_sync_survive_a_release_of_the_page(self):
        s = self.desktop()
        srv = self.server()
        clock = MovedClock(s.home)
        p = self.program(s, srv, env=clock.env)
        self.show_loaded(p)
        self.assertTrue(wait_for(p.page_text, 30))
        click_in_panel(p, THEME_BUTTON)
        click_in_panel(p, SYNC_BUTTON)
        synced = p.wait_page_text(lambda t: SYNC_LINE.search(t), 30)
        self.assertTrue(SYNC_LINE.search(synced or ""), f"no sync line after Sync now: {synced}")
        line = SYNC_LINE.search(synced).group(1)
        self.assertTrue(wait_for(lambda: not page_dark(p), 10), "the theme button did nothing")
        self.hide(p)

        clock.move_on(RELEASE_DELAY + 60)
        self.assertTrue(wait_for(lambda: not web_processes(p), 30), "the page was not let go")
        self.show_loaded(p, loads=2)
        text = p.wait_page_text(lambda t: line in t, 30)
        self.assertIn(line, text, "the last sync was forgotten")
        s.run(["import", "-window", "root", str(SCREENSHOT_DIR / "panel-after-release.png")])
        self.assertFalse(page_dark(p), "the theme was forgotten")

    def test_an_inspector_asked_for_in_the_environment_is_never_served(self):
        s = self.desktop()
        http_port, remote_port = free_port(), free_port()
        p = self.program(s, env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_port}",
                                 "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{remote_port}"})
        self.show_loaded(p)
        open_ports = listening_ports() & {http_port, remote_port}
        self.assertEqual(open_ports, set(), "the web engine serves an inspector")

    def test_a_right_click_on_the_page_opens_no_menu_and_in_the_name_field_only_editing(self):
        s = self.desktop()
        p = self.program(s)
        self.show_loaded(p)
        self.assertTrue(wait_for(p.page_text, 30), "the shown panel's page gives no text")

        # The text field first: how long its menu takes to come is what the page is given.
        asked = time.monotonic()
        click_in_panel(p, NAME_FIELD, button=3)
        menu = wait_for(p.menu, 10)
        took = time.monotonic() - asked
        self.assertTrue(menu, "a right click in the name field opened no menu")
        s.run(["import", "-window", "root", str(SCREENSHOT_DIR / "panel-field-menu.png")])
        # Cut, Copy and Paste: three rows of the menu's font, far less than four or more.
        self.assertLess(menu[3], 4 * 30, f"the field's menu offers more than editing: {menu}")
        s.xdotool("key", "Escape")
        self.assertTrue(wait_for(lambda: not p.menu(), 5), "the field's menu did not close")

        click_in_panel(p, HEADER, button=3)
        opened = wait_for(p.menu, took + 3)
        if opened:
            s.run(["import", "-window", "root", str(SCREENSHOT_DIR / "panel-page-menu.png")])
        self.assertFalse(opened, "a right click on the page opened a menu")

    def test_the_panel_comes_back_where_it_was_closed_with_its_size(self):
        s = self.desktop()
        p = self.program(s)
        self.show_loaded(p)
        wid = p.panel_window()
        s.run(["xdotool", "windowsize", "--sync", wid, "400", "700"])
        s.run(["xdotool", "windowmove", "--sync", wid, "820", "60"])
        moved = wait_for(lambda: (g := p.panel_geometry())[2:] == (400, 700) and g[0] > 700 and g,
                         10)
        self.assertTrue(moved, f"the window manager did not move the panel: {p.panel_geometry()}")

        s.run(["xdotool", "windowactivate", "--sync", wid])
        s.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertTrue(p.wait_panel(False), "closing did not hide the panel")
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the tray click did not show the panel")
        back = wait_for(lambda: p.panel_geometry() == moved, 10)
        s.run(["import", "-window", "root", str(SCREENSHOT_DIR / "panel-where-left.png")])
        self.assertTrue(back, f"closed at {moved}, shown again at {p.panel_geometry()}")


if __name__ == "__main__":
    unittest.main()
