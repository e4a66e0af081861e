"""The panel page in the real program knows when it can be seen: WebKitGTK tells it hidden while
the panel window is hidden and visible once shown, and the page's periodic refresh follows.
Every refresh asks for the day history, which reads the database file, so the refreshes are
counted from outside as the program's reads of that file (no input reaches the program here
but the tray clicks, whose writes are told apart)."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from db_reads import DbReads
from program import Program, data_dir
from xsession import XSession, wait_for

# Longer than two periods of the page's refresh: a page that kept refreshing would read the
# database at least twice in it. A stretch this long without reads is what "stopped" means.
QUIET = 5.0
# How long the quiet stretch may take to come, on a loaded machine.
SETTLE = 40.0


class HiddenPageTest(unittest.TestCase):
    def test_refresh_stops_while_hidden_and_comes_back_when_shown(self):
        s = XSession(window_manager=True, tray=True)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        p = Program(s).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(15), "tray icon did not dock\n" + p.log())
        reads = DbReads(data_dir(s))
        self.addCleanup(reads.close)

        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "left click did not show the panel")
        shown_at = reads.count()
        # One refresh as the panel comes into view, then the 2 s refresh again.
        self.assertTrue(wait_reads(reads, shown_at + 3, SETTLE),
                        f"the shown page did not refresh ({reads.count() - shown_at} reads)")

        p.click_tray(1)
        self.assertTrue(p.wait_panel(False), "second left click did not hide the panel")
        self.assertTrue(reads.quiet_for(QUIET, SETTLE),
                        f"the page refreshes on after the panel was hidden ({reads.count()} reads)")

        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the panel did not come back")
        shown_at = reads.count()
        self.assertTrue(wait_reads(reads, shown_at + 1, SETTLE), "no refresh on the second show")


def wait_reads(reads, at_least, timeout):
    return wait_for(lambda: reads.count() >= at_least, timeout, 0.05)


if __name__ == "__main__":
    unittest.main()
