"""The installed package at work, run where it was installed with apt (a throw-away root or
a machine of its own): the program started by its desktop entry's command docks in a system
tray, counts typed keys into its database, names /usr/bin/pressborne in its login autostart
entry with the desktop entry's icon and comment, and ends with 0 from its menu."""

import datetime
import shlex
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import Program, day_keys, day_totals, db_path  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

ENTRY = Path("/usr/share/applications/com.pressborne.app.desktop")


def entry_value(entry, key):
    for line in entry.read_text().splitlines():
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    return None


def exec_line(entry):
    return entry_value(entry, "Exec")


class InstalledProgramTest(unittest.TestCase):
    def test_the_desktop_entry_starts_a_program_that_docks_counts_and_quits(self):
        argv = shlex.split(exec_line(ENTRY))
        with XSession(window_manager=True, tray=True) as s:
            p = Program(s, argv=argv).start()
            try:
                self.assertTrue(p.wait_docked(15), "the installed program did not dock\n" + p.log())
                today = datetime.date.today().isoformat()
                s.xdotool("type", "--delay", "40", "hello")
                self.assertTrue(wait_for(lambda: (day_totals(db_path(s), today) or (0,))[0] >= 5, 10),
                                f"not counted: {day_totals(db_path(s), today)}\n{p.log()}")

                autostart = s.home / ".config/autostart/com.pressborne.app.desktop"
                self.assertTrue(wait_for(autostart.exists, 5), "no login autostart entry")
                self.assertEqual(exec_line(autostart), "/usr/bin/pressborne")
                for key in ("Icon", "Comment"):
                    self.assertEqual(entry_value(autostart, key), entry_value(ENTRY, key), key)

                p.click_tray(1)
                self.assertTrue(p.wait_panel(True), "a click on the icon did not show the panel")
                p.choose_menu_item(1)
                self.assertEqual(p.wait_exit(10), 0, p.log())
                keys = day_keys(db_path(s), today)
                self.assertEqual({k: keys.get(k) for k in "HELO"},
                                 {"H": 1, "E": 1, "L": 2, "O": 1}, keys)
            finally:
                self.assertEqual(p.stop(), [], "processes left behind")


if __name__ == "__main__":
    unittest.main()
