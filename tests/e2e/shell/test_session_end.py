"""The session ends without the tray menu: a logout's SIGTERM, a hang-up, Ctrl+C, or the X server
going away. The real program under Xvfb, real injected keys, the real database file: every key
counted since the last periodic per-key write must still reach `daily_keys`, and the next start
counts on from there."""

import contextlib
import datetime
import os
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import Program, alive, day_keys, day_totals, db_path  # noqa: E402
from xclients import connections_of, kill_connections  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

# The tick writes the per-key map every 10th pass; this is how long a test waits for one.
PERIODIC_WRITE = 15

def kill_input_connections(session, program):
    """Has the X server drop the input listener's connections and leave the toolkit's alone:
    the toolkit's is the one that owns the program's windows."""
    windows = [int(w) for w in session.run(["xdotool", "search", "--pid", str(program.pid)])
               .stdout.split()]
    connections = connections_of(session.display, program.pid)
    toolkit = [base for base, mask in connections if any(w & ~mask == base for w in windows)]
    assert len(toolkit) == 1, f"connections {connections}, windows {windows}"
    kill_connections(session.display, [base for base, _ in connections if base not in toolkit])


# How each way of ending is brought about, and the status the program ends with. A lost
# connection is a failure, not a request to quit, so it ends with 1 (as the toolkit's own would).
WAYS = [
    ("SIGTERM", lambda s, p: os.kill(p.pid, signal.SIGTERM), 0),
    ("SIGHUP", lambda s, p: os.kill(p.pid, signal.SIGHUP), 0),
    ("SIGINT", lambda s, p: os.kill(p.pid, signal.SIGINT), 0),
    ("X server killed", lambda s, p: s.kill_display(), 1),
    ("input connections killed", kill_input_connections, 1),
]


def today():
    return datetime.date.today().isoformat()


def say(text):
    sys.stderr.write(text.rstrip("\n") + "\n")
    sys.stderr.flush()


def keypresses(db):
    return (day_totals(db, today()) or (0,))[0]


class SessionEndTest(unittest.TestCase):
    def start(self, stack, session, name):
        p = Program(session, name=name).start()
        stack.callback(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(20), "tray icon did not dock\n" + p.log())
        p.remember_tree()
        return p

    def end(self, session, p, how):
        how(session, p)
        return p.wait_exit(20)

    def expect_ended(self, p, rc, status):
        self.assertEqual(rc, status, f"exit status {rc}\n{p.log()}")
        self.assertTrue(wait_for(lambda: not any(alive(q) for q in p.tree), 10),
                        "helper processes outlived the program")

    def test_every_key_survives_each_way_of_ending(self):
        for way, how, status in WAYS:
            with self.subTest(way), contextlib.ExitStack() as stack:
                s = XSession(window_manager=True, tray=True)
                s.__enter__()
                stack.callback(s.__exit__, None, None, None)
                db = db_path(s)
                p = self.start(stack, s, "pressborne")

                s.xdotool("type", "--delay", "40", "q")
                self.assertTrue(wait_for(lambda: day_keys(db, today()).get("Q") == 1,
                                         PERIODIC_WRITE),
                                f"no periodic write stored Q: {day_keys(db, today())}\n{p.log()}")

                # Right after that write: the next one is 10 s away.
                s.xdotool("type", "--delay", "20", "zzzzzkkkk")
                self.assertTrue(wait_for(lambda: keypresses(db) == 10, 5),
                                f"totals {day_totals(db, today())}")
                pending = day_keys(db, today())
                self.assertNotIn("Z", pending, "a periodic write came first; nothing to show")
                rc = self.end(s, p, how)

                keys = day_keys(db, today())
                stored = keys.get("Z", 0) + keys.get("K", 0)
                say(f"[session end] {way}: 9 keys typed after the last periodic write, "
                    f"{stored} of them in daily_keys, exit status {rc}")
                self.expect_ended(p, rc, status)
                self.assertEqual(keys, {"Q": 1, "Z": 5, "K": 4}, p.log())
                self.assertNotIn("Segmentation", p.log())

                # The next start counts on from what was stored, and ends the same way again.
                if s.xvfb_proc.poll() is not None:
                    s.restart_display()
                again = self.start(stack, s, "again")
                s.xdotool("type", "--delay", "40", "zz")
                self.assertTrue(wait_for(lambda: keypresses(db) == 12, 5),
                                f"the restart did not count on: {day_totals(db, today())}")
                self.expect_ended(again, self.end(s, again, WAYS[0][1]), 0)
                self.assertEqual(day_keys(db, today()), {"Q": 1, "Z": 7, "K": 4})


if __name__ == "__main__":
    unittest.main()
