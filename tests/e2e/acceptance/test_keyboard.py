#!/usr/bin/env python3
"""The panel by keyboard alone, in the real WebKitGTK view: Tab from the last control comes
round to the first one, so that the next key acts on a control the user can see, and never on
the window around the page."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (NAME_FIELD, SCREENSHOT_DIR, SLACK, Scenario, click_in_panel,  # noqa: E402
                    open_panel, say, visibly_changed, window_pixels)
from xsession import wait_for  # noqa: E402

# Plain page background beside the heading: dark or light with the theme.
BACKGROUND = "40x12+200+4"
# From the name field: "Save", "Sync now", the switch, "↻", and round to the theme button.
TABS_TO_THEME_BUTTON = 5


class KeyboardTest(Scenario):
    def test_tab_from_the_last_control_reaches_the_first(self):
        s = self.desktop()
        p = self.program(s, self.server())
        open_panel(p)
        panel = p.panel_window()
        click_in_panel(p, NAME_FIELD)

        def background():
            return window_pixels(s, panel, BACKGROUND)

        before = background()
        self.assertIsNotNone(before, "no pixels of the page's background")
        s.xdotool("key", "--delay", "100", *["Tab"] * TABS_TO_THEME_BUTTON, "space")
        switched = wait_for(lambda: visibly_changed(before, background()), 5 + SLACK, 0.1)
        p.screenshot(SCREENSHOT_DIR / "acceptance-keyboard.png")
        say(f"theme switched by keyboard after Tab round from \u21bb: {bool(switched)}")
        self.assertTrue(switched, "Tab after \u21bb did not reach the theme button")


if __name__ == "__main__":
    unittest.main()
