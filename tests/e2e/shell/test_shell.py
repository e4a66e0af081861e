"""End-to-end tests of the desktop shell: the real program under Xvfb with openbox and trayer,
real injected input, the real database file."""

import datetime
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "acceptance"))

import first_paint
from common import settled, window_pixels
from program import (PANEL_TITLE, Program, binary, day_keys, day_totals, db_path, set_setting,
                     setting)
from xsession import XSession, wait_for

SCREENSHOT_DIR = Path(os.environ.get("PB_SCREENSHOT_DIR", Path(__file__).resolve().parents[3] / "build"))
# In the panel's window: a point inside the logo tile, and the day's progress bar (with no
# update banner shown above it).
LOGO_POINT = "1x1+18+18"
DAY_BAR = "400x6+20+97"


def violet(pixel):
    """Whether one RGB pixel (8 or 16 bits a channel, as the display gives it) has the logo
    tile's violet; an undrawn view is a light grey."""
    if not pixel or len(pixel) not in (3, 6):
        return False
    r, g, b = pixel[::len(pixel) // 3]
    return r > 90 and g < 130 and b > 200


def today():
    return datetime.date.today().isoformat()


class ShellTest(unittest.TestCase):
    def session(self):
        s = XSession(window_manager=True, tray=True)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        return s

    def program(self, session, **kwargs):
        p = Program(session, **kwargs).start()
        self.addCleanup(self.assert_stopped, p)
        return p

    def assert_stopped(self, program):
        left = program.stop()
        self.assertEqual(left, [], "processes left behind")

    def start_docked(self, session, **kwargs):
        p = self.program(session, **kwargs)
        self.assertTrue(p.wait_docked(15), "tray icon did not dock\n" + p.log())
        p.remember_tree()
        return p

    def test_tray_toggles_panel_close_hides_and_menu_quits(self):
        s = self.session()
        p = self.start_docked(s)
        self.assertFalse(p.panel_shown(), "the panel is shown at start")

        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "left click did not show the panel")
        self.assertEqual(p.panel()[1:], (440, 800))
        self.assertGreaterEqual(len(p.remember_tree()), 3,
                                "expected the WebKit network and web processes")
        # The page is drawn a little after the window appears; its day bar then grows into
        # place over a second.
        panel = p.panel_window()
        self.assertTrue(wait_for(lambda: violet(window_pixels(s, panel, LOGO_POINT)), 30),
                        "the shown panel never drew its page\n" + p.log())
        settled(lambda: window_pixels(s, panel, DAY_BAR))
        s.run(["import", "-window", "root", str(SCREENSHOT_DIR / "shell-panel.png")])
        glyphs = p.wait_panel_glyphs()
        self.assertTrue(all(g >= 20 and b >= 20 for g, b in glyphs.values()),
                        f"blank glyphs on the panel (glyph, empty pixels): {glyphs}")

        p.click_tray(1)
        self.assertTrue(p.wait_panel(False), "second left click did not hide the panel")

        # The right button opens the menu and never toggles the panel.
        p.click_tray(3)
        self.assertTrue(wait_for(p.menu, 5), "right click did not open the menu")
        s.xdotool("key", "Escape")
        self.assertTrue(wait_for(lambda: not p.menu(), 5))
        self.assertFalse(p.panel_shown())

        # Closing the panel hides it; the program lives on.
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True))
        # A search can come back empty while other windows come and go: ask until it answers.
        wid = p.panel_window()
        self.assertIsNotNone(wid, "the shown panel has no window to close")
        s.run(["xdotool", "windowactivate", "--sync", wid])
        s.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertTrue(p.wait_panel(False), "closing did not hide the panel")
        time.sleep(0.5)
        self.assertIsNone(p.proc.poll(), "closing the panel ended the program")
        self.assertIsNotNone(p.tray_icon())

        p.choose_menu_item(0)
        self.assertTrue(p.wait_panel(True), '"Open panel" did not show the panel')
        p.choose_menu_item(0)
        self.assertTrue(p.wait_panel(False), '"Open panel" did not hide the shown panel')

        p.remember_tree()
        p.choose_menu_item(1)
        self.assertEqual(p.wait_exit(10), 0, '"Quit Pressborne" did not end with status 0\n' + p.log())
        self.assertTrue(wait_for(lambda: not any(os.path.exists(f"/proc/{q}") and
                                                 open(f"/proc/{q}/stat").read().split(") ")[1][0] != "Z"
                                                 for q in p.tree), 10),
                        "WebKit helpers outlived the program")

    def test_first_show_in_the_dark_theme_never_flashes_light(self):
        s = self.session()
        p = self.start_docked(s)
        seen = []
        _, painted = first_paint.click_to_paint(s.display, p.tray_icon(), 30, seen)
        self.assertIsNotNone(painted, "the shown panel never drew its page\n" + p.log())
        light = [px for px in seen if min(px) > 128]
        self.assertEqual(light, [], f"light before the page was drawn ({len(seen)} reads: {sorted(set(seen))[:8]})")

    def test_runs_without_a_tray_host_and_docks_when_one_starts(self):
        s = XSession(window_manager=True, tray=False)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        p = self.program(s)
        # Its store is open before its shell starts; the tray comes after both.
        self.assertTrue(wait_for(db_path(s).exists, 15), "no store\n" + p.log())
        self.assertIsNone(p.proc.poll(), "the program ended without a tray host\n" + p.log())
        s.start_tray()
        self.assertTrue(p.wait_docked(15), "the icon did not dock in a tray started later")
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the late-docked icon does not toggle the panel")

    def test_minimized_panel_counts_as_shown(self):
        s = self.session()
        p = self.start_docked(s)
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True))
        self.assertTrue(wait_for(p.panel_focused, 5), "the shown panel did not get the focus")

        s.run(["xdotool", "windowminimize", "--sync", p.panel_window()])
        self.assertTrue(wait_for(lambda: p.panel_wm_state() == "Iconic", 5))
        # Minimized is still visible, so this click hides it rather than bringing it back.
        p.click_tray(1)
        self.assertTrue(wait_for(lambda: p.panel_wm_state() is None, 5),
                        f"a click on a minimized panel left it {p.panel_wm_state()}")
        self.assertFalse(p.panel_shown())
        # The next click restores, shows and focuses it.
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the panel did not come back")
        self.assertEqual(p.panel_wm_state(), "Normal")
        self.assertTrue(wait_for(p.panel_focused, 5), "the restored panel did not get the focus")

    def test_second_start_hands_over_and_ends_while_first_counts(self):
        s = self.session()
        first = self.start_docked(s)
        second = self.program(s, name="second", argv=[str(binary()), "--ignored", "arg"], cwd="/")
        # Not timed: on a loaded machine even a quick hand-over can take a while.
        rc = second.wait_exit(20)
        self.assertEqual(rc, 0, "second start did not end with status 0\n" + second.log())
        self.assertIsNone(first.proc.poll(), "the first instance ended")
        self.assertFalse(first.panel_shown(), "the hand-over showed the panel")

        before = day_totals(db_path(s), today()) or (0, 0, 0)
        s.xdotool("type", "--delay", "30", "abc")
        self.assertTrue(wait_for(lambda: (day_totals(db_path(s), today()) or (0,))[0] >= before[0] + 3, 10),
                        "the first instance stopped counting")

    def test_database_that_is_no_database_ends_with_101(self):
        s = self.session()
        db = db_path(s)
        db.parent.mkdir(parents=True, exist_ok=True)
        db.write_bytes(b"this is not a database, just some text " * 200)
        p = self.program(s)
        self.assertEqual(p.wait_exit(15), 101, p.log())
        self.assertIn("db init failed", p.log())
        self.assertIsNone(p.tray_icon())

    def test_autostart_entry_written_then_removed_when_setting_is_0(self):
        s = self.session()
        entry = s.home / ".config/autostart/com.pressborne.app.desktop"
        p = self.start_docked(s)
        self.assertTrue(wait_for(entry.exists, 5), "no autostart entry after the first start")
        text = entry.read_text()
        self.assertIn("Name=Pressborne\n", text)
        self.assertIn(f"Exec={binary().resolve()}\n", text)
        # Listed by the desktop's start-up settings as the package's entry shows the program.
        package_entry = (Path(__file__).resolve().parents[3]
                         / "packaging/com.pressborne.app.desktop").read_text().splitlines()
        for key in ("Icon=", "Comment="):
            self.assertIn(next(line for line in package_entry if line.startswith(key)),
                          text.splitlines(), key)
        self.assertEqual(setting(db_path(s), "autostart"), "1")
        p.choose_menu_item(1)
        self.assertEqual(p.wait_exit(10), 0)

        set_setting(db_path(s), "autostart", "0")
        self.start_docked(s, name="again")
        self.assertFalse(entry.exists(), "the entry stayed although the setting is 0")
        self.assertEqual(setting(db_path(s), "autostart"), "0")

    def test_typed_keys_reach_the_per_key_rows_and_quit_keeps_the_last(self):
        s = self.session()
        p = self.start_docked(s)
        db = db_path(s)
        s.xdotool("type", "--delay", "40", "qqq")
        self.assertTrue(wait_for(lambda: day_keys(db, today()).get("Q", 0) >= 3, 11),
                        f"per-key rows: {day_keys(db, today())}\n{p.log()}")

        # Presses right before quitting: no 10th tick comes in between to write them.
        s.xdotool("type", "--delay", "40", "zzzz")
        wait_for(lambda: (day_totals(db, today()) or (0,))[0] >= 7, 5)
        p.choose_menu_item(1)
        self.assertEqual(p.wait_exit(10), 0)
        keys = day_keys(db, today())
        self.assertEqual(keys.get("Z"), 4, f"per-key rows after quit: {keys}")
        self.assertEqual(keys.get("Q"), 3)


class NoDisplayTest(unittest.TestCase):
    def test_without_display_the_program_says_so(self):
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as home:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                       XDG_RUNTIME_DIR=home, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/pb")
            os.chmod(home, 0o700)
            r = subprocess.run([str(binary())], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 101)
            self.assertIn("error while running Pressborne: cannot open the X display", r.stderr)


if __name__ == "__main__":
    unittest.main()
