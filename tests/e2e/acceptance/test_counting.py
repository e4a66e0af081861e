#!/usr/bin/env python3
"""Counting through the whole program: real input reaches the database rows, the panel's three
numbers and the tray tooltip; the panel is the real page in the real WebKitGTK view, read back
as the user would copy its text."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (SCREENSHOT_DIR, SLACK, Scenario, panel_numbers, say, settled,  # noqa: E402
                    today, wait_change, window_pixels)
from input_cases import CASES, LAYOUT_CASES  # noqa: E402
from program import day_keys, day_totals, db_path  # noqa: E402
from xsession import wait_for  # noqa: E402

# The three number cards of the panel, in window coordinates (the page has a fixed layout at
# the window's fixed size of 440 x 800).
NUMBER_CARDS = "400x36+20+158"


def tooltip_window(program):
    """The id of the shown tooltip of the tray icon, or None."""
    out = program.session.run(["xwininfo", "-root", "-tree"]).stdout
    panel = program.panel_window(timeout=0)
    for line in out.splitlines():
        if not line.startswith("     0x") or '"Pressborne": ("pressborne"' not in line:
            continue
        wid = line.split()[0]
        if panel and int(wid, 16) == int(panel):
            continue
        info = program.session.run(["xwininfo", "-id", wid]).stdout
        if "IsViewable" in info and "Width: 10\n" not in info:
            return wid
    return None


class LiveNumbersTest(Scenario):
    def test_typing_and_clicking_reach_the_panel_and_the_tooltip(self):
        s = self.desktop()
        p = self.program(s, self.server())
        db = db_path(s)
        p.open_panel()
        # A page that answers a copy is painted (the copy's four keys count, too).
        self.assertTrue(wait_for(p.page_text, 30), "the shown panel's page gives no text")
        time.sleep(2.5)  # until the copy's own presses are shown
        base = day_totals(db, today())
        panel = p.panel_window()

        def cards():
            return window_pixels(s, panel, NUMBER_CARDS)

        before = settled(cards)
        s.xdotool("type", "--delay", "30", "ab c")
        delay = wait_change(cards, before, 2 * SLACK)
        say(f"panel numbers: typed keys shown after {delay} s (target 2 s)")
        self.assertIsNotNone(delay, "the panel's numbers did not change after typing")

        before = settled(cards)
        s.xdotool("mousemove", 100, 900)  # the bare desktop, beside the panel
        s.xdotool("click", 1)
        delay = wait_change(cards, before, 2 * SLACK)
        say(f"panel numbers: a click shown after {delay} s (target 2 s)")
        self.assertIsNotNone(delay, "the panel's numbers did not change after a click")
        # Back to the panel: the copy below needs its keyboard focus.
        p.focus_panel()

        # The exact numbers, as the page shows them: after Ctrl+A the database holds those two
        # presses, and the cards are left until the tick has brought them (the page takes a new
        # total every second, so cards unchanged for longer show the stored one); the totals
        # stored at that moment are what Ctrl+C copies.
        stored = {}

        def settle():
            wait_for(lambda: day_totals(db, today()) == (expected[0] + 2,) + expected[1:], 10)
            settled(cards)
            stored["t"] = day_totals(db, today())

        expected = day_totals(db, today())
        self.assertEqual((expected[0] - base[0], expected[2] - base[2]), (4, 1),
                         "typed 'ab c': four keys, one word")
        self.assertEqual(expected[1] - base[1], 1, "the click on the desktop")
        text = p.page_text(between=settle)
        if text is None:
            # The copy is the instrument here, not what is checked: on a loaded machine its
            # answer can miss the reader's deadline. Once more, from the totals as they are now.
            say("the copy of the page's text gave nothing; copying again")
            expected = settled(lambda: day_totals(db, today()), quiet=1.0)
            text = p.page_text(between=settle)
        shown = panel_numbers(text)
        say(f"panel shows {shown}, stored {stored['t']}")
        # The Ctrl of Ctrl+C may reach the page in the few milliseconds before the copy.
        self.assertIn(shown, (stored["t"], (stored["t"][0] + 1,) + stored["t"][1:]), text)
        p.screenshot(SCREENSHOT_DIR / "acceptance-panel-live.png")

        # The tooltip, shown while the pointer rests on the tray icon, follows within a second.
        # The panel goes first: a key press into a window of the program would hide the tooltip.
        p.click_tray(1)
        self.assertTrue(p.wait_panel(False), "the tray click did not hide the panel")
        s.xdotool("mousemove", 100, 900)
        time.sleep(0.5)
        x, y, w, h = p.tray_icon()
        s.xdotool("mousemove", x + w // 2, y + h // 2)
        tip = wait_for(lambda: tooltip_window(p), 10)
        self.assertTrue(tip, "no tooltip over the tray icon")
        # The tooltip's window is looked up anew for every look: GTK may replace it.
        def tooltip():
            return window_pixels(s, tooltip_window(p))
        before = settled(tooltip, quiet=1.0)
        s.xdotool("key", "x")
        delay = wait_change(tooltip, before, SLACK)
        say(f"tooltip: a key press shown after {delay} s (target 1 s)")
        p.screenshot(SCREENSHOT_DIR / "acceptance-tooltip.png")
        self.assertIsNotNone(delay, "the tooltip did not change after a key press")


class InputCasesTest(Scenario):
    """The input listener's cases, counted by the program itself: exact totals in `daily_stats`
    and exact per-key counts in `daily_keys`."""

    def run_case(self, case, through_tick=False):
        s = self.desktop()
        p = self.program(s, self.server())
        db = db_path(s)
        case.inject(s)
        # Every counted event is one database write: a loaded machine may take long for a burst,
        # so the deadline is for progress, not for the whole.
        seen = [None, time.monotonic()]

        def reached():
            t = day_totals(db, today())
            if t != seen[0]:
                seen[:] = [t, time.monotonic()]
            return t and t[0] >= case.totals[0] and t[1] >= case.totals[1]
        wait_for(lambda: reached() or time.monotonic() - seen[1] > 10 * SLACK, 600, 0.1)
        time.sleep(0.5)  # a count beyond the expected one would arrive by now
        self.assertEqual(day_totals(db, today()), case.totals)
        if through_tick:
            # Every 10th pass of the one-second tick writes the per-key tally.
            self.assertTrue(wait_for(lambda: day_keys(db, today()) == case.keys, 12 + SLACK),
                            f"per-key rows after the 10th tick: {day_keys(db, today())}")
        self.quit(p)
        self.assertEqual(day_keys(db, today()), case.keys)

    def test_typed_text_with_the_word_keys(self):
        self.run_case(CASES["typed_text"], through_tick=True)

    def test_a_held_key_counts_once(self):
        self.run_case(CASES["held_key"])

    def test_buttons_count_wheel_and_motion_do_not(self):
        self.run_case(CASES["buttons_count_wheel_and_motion_do_not"])

    def test_keypad_and_keys_without_a_label(self):
        self.run_case(CASES["keypad_and_keys_without_a_label"])

    def test_a_new_keyboard_layout(self):
        self.run_case(CASES["new_keyboard_layout"])

    def test_a_fast_burst(self):
        self.run_case(CASES["fast_burst"])

    def test_a_burst_sent_at_once(self):
        self.run_case(CASES["burst_at_once"])

    def test_two_keys_coded_by_position_roll_over(self):
        self.run_case(CASES["rollover_by_position"])


# One test per keyboard layout: each physical key of the block pressed once by keycode.
def _layout_test(name):
    def test(self):
        self.run_case(CASES[name])
    return test


for _name in LAYOUT_CASES:
    setattr(InputCasesTest, f"test_{_name}", _layout_test(_name))


if __name__ == "__main__":
    unittest.main()
