"""The panel window as the user meets it, in the real program under Xvfb with openbox and
trayer: no door into its page from outside, and what a right click on the page offers."""

import os
import socket
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "acceptance"))

from common import HEADER, NAME_FIELD, click_in_panel

from program import Program
from xsession import XSession, wait_for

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


class PanelWindowTest(unittest.TestCase):
    def session(self):
        s = XSession(window_manager=True, tray=True)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        return s

    def program(self, session, **kwargs):
        p = Program(session, **kwargs).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(15), "tray icon did not dock\n" + p.log())
        return p

    def show_loaded(self, p, loads=1):
        """Shows the panel from the tray and waits for its page's `loads`-th load in this run."""
        p.open_panel()
        self.assertTrue(p.wait_log("[shell] page loaded", 30), "page did not load\n" + p.log())
        self.assertTrue(wait_for(lambda: p.log().count("[shell] page loaded") >= loads, 30),
                        p.log())

    def test_an_inspector_asked_for_in_the_environment_is_never_served(self):
        s = self.session()
        http_port, remote_port = free_port(), free_port()
        p = self.program(s, env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_port}",
                                 "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{remote_port}"})
        self.show_loaded(p)
        open_ports = listening_ports() & {http_port, remote_port}
        self.assertEqual(open_ports, set(), "the web engine serves an inspector")

    def test_a_right_click_on_the_page_opens_no_menu_and_in_the_name_field_only_editing(self):
        s = self.session()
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
        s = self.session()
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
