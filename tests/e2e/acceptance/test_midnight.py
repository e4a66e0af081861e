#!/usr/bin/env python3
"""Local midnight through the whole program, on a clock shifted with libfaketime (the program
and its WebKit helpers read the shifted wall clock; their monotonic clock stays real): with no
input the new day starts within a second of midnight, the first key after it counts into the
new day, the old day's rows stay complete, and a clock set back continues the earlier day."""

import datetime
import os
import sys
import time
import unittest
from pathlib import Path
from zoneinfo import ZoneInfo

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (SCREENSHOT_DIR, SLACK, Scenario, say, visibly_changed,  # noqa: E402
                    window_pixels)
from program import day_keys, day_totals, db_path  # noqa: E402
from test_counting import NUMBER_CARDS, tooltip_window  # noqa: E402
from xsession import wait_for  # noqa: E402

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
ZONE = "Europe/Berlin"
OLD_DAY, NEW_DAY = "2026-03-09", "2026-03-10"
MIDNIGHT = datetime.datetime(2026, 3, 10, tzinfo=ZoneInfo(ZONE)).timestamp()


class ShiftedClock:
    """The wall clock of the processes started with `env`: real time plus an offset kept in a
    file that libfaketime reads again every second, so a test can set the clock anew."""

    def __init__(self, home):
        self.file = home / "faketime.rc"
        self.offset = 0.0

    def set(self, fake_epoch):
        self.offset = fake_epoch - time.time()
        self.file.write_text(f"{self.offset:+.3f}\n")

    def now(self):
        return time.time() + self.offset

    @property
    def env(self):
        # A sanitizer build wants its runtime first among the libraries; libfaketime only wraps
        # clock calls, so the order does not matter here.
        asan = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
        return {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": str(self.file),
                "FAKETIME_CACHE_DURATION": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1", "TZ": ZONE,
                "ASAN_OPTIONS": asan}


@unittest.skipUnless(os.path.exists(LIBFAKETIME), "libfaketime (Debian package faketime) missing")
class MidnightTest(Scenario):
    def test_midnight_and_a_clock_set_back(self):
        s = self.desktop()
        clock = ShiftedClock(s.home)
        # Time enough before midnight for the start and one 10th tick pass after the typing, also
        # on a loaded machine; the clock is set forward to just before midnight once the watch is
        # ready to begin.
        clock.set(MIDNIGHT - 90)
        p = self.program(s, self.server(), env=clock.env)
        db = db_path(s)
        say(f"program ready at {datetime.datetime.fromtimestamp(clock.now(), ZoneInfo(ZONE))}")
        self.assertLess(clock.now(), MIDNIGHT - 30, "the program started too slowly for this test")

        s.xdotool("type", "--delay", "30", "abc")
        p.open_panel()  # the tray click counts as well
        self.assertTrue(wait_for(lambda: day_totals(db, OLD_DAY) == (3, 1, 0), 5 + SLACK),
                        day_totals(db, OLD_DAY))
        self.assertTrue(wait_for(lambda: day_keys(db, OLD_DAY) == {"A": 1, "B": 1, "C": 1},
                                 max(1, min(15 + SLACK, MIDNIGHT - 10 - clock.now()))),
                        f"no 10th tick pass wrote the old day's keys: {day_keys(db, OLD_DAY)}")

        # No input across midnight: the tooltip and the panel's numbers fall to the new day's.
        x, y, w, h = p.tray_icon()
        s.xdotool("mousemove", x + w // 2, y + h // 2)
        tip = wait_for(lambda: tooltip_window(p), 10)
        self.assertTrue(tip, "no tooltip over the tray icon")
        panel = p.panel_window()
        self.assertLess(clock.now(), MIDNIGHT - 1, "midnight came before the watch was ready")
        clock.set(MIDNIGHT - 8)
        time.sleep(1.5)  # libfaketime reads its file again after a second
        captures = {"tooltip": lambda: window_pixels(s, tooltip_window(p)),
                    "panel": lambda: window_pixels(s, panel, NUMBER_CARDS)}
        # A capture takes a while, on a loaded machine a long while, and the pixels it returns
        # are those of some moment within it. So each is stamped at both ends: a change lies
        # after the start of the last capture that did not show it and before the end of the
        # first one that did.
        old_seen = {what: clock.now() for what in captures}
        before = {what: capture() for what, capture in captures.items()}
        self.assertNotIn(None, before.values(), "nothing to compare the new day with")
        self.assertLess(clock.now(), MIDNIGHT - 1, "midnight came before the watch began")
        changed = {}

        def watch():
            for what, capture in captures.items():
                if what in changed:
                    continue
                start = clock.now()
                pixels = capture()
                end = clock.now()
                if pixels is None:
                    continue
                if not visibly_changed(before[what], pixels):
                    old_seen[what] = start
                else:
                    changed[what] = (old_seen[what], end)
            return len(changed) == len(captures)
        wait_for(watch, MIDNIGHT - clock.now() + 1 + 2 * SLACK, 0.02)
        for what, (after, by) in changed.items():
            say(f"{what}: new day shown between {after - MIDNIGHT:+.2f} s and {by - MIDNIGHT:+.2f} s "
                f"after midnight (target within 1 s)")
        p.screenshot(SCREENSHOT_DIR / "acceptance-midnight.png")
        self.assertEqual(set(changed), set(captures), "the new day did not show")
        for what, (after, by) in changed.items():
            self.assertGreaterEqual(by, MIDNIGHT, f"{what} changed before midnight")
        self.assertLess(changed["tooltip"][0] - MIDNIGHT, 1 + SLACK, "the tooltip changed late")

        # The first keys after midnight count into the new day; the old day's rows stay whole.
        s.xdotool("type", "--delay", "30", "xy")
        self.assertTrue(wait_for(lambda: day_totals(db, NEW_DAY) == (2, 0, 0), 5 + SLACK),
                        day_totals(db, NEW_DAY))
        self.assertEqual(day_totals(db, OLD_DAY), (3, 1, 0))
        self.assertEqual(day_keys(db, OLD_DAY), {"A": 1, "B": 1, "C": 1})

        # The clock set back to the old day: counting goes on in that day's stored totals.
        clock.set(MIDNIGHT - 30)
        time.sleep(2.5)  # libfaketime reads its file again after a second; then one tick pass
        s.xdotool("type", "--delay", "30", "d")
        self.assertTrue(wait_for(lambda: day_totals(db, OLD_DAY) == (4, 1, 0), 5 + SLACK),
                        f"old day after the clock went back: {day_totals(db, OLD_DAY)}")
        self.assertEqual(day_totals(db, NEW_DAY), (2, 0, 0))
        self.quit(p)  # writes the per-key tally of the day in force: the old one, continued
        self.assertEqual(day_keys(db, OLD_DAY), {"A": 1, "B": 1, "C": 1, "D": 1})
        # The menu's clicks may or may not be counted before the process ends.
        self.assertEqual(day_totals(db, OLD_DAY)[::2], (4, 0))


if __name__ == "__main__":
    unittest.main()
