"""What the acceptance scenarios share: a desktop with a tray, the statistics server named in the
program's `config.json`, the program started docked, and the reading of the
panel's visible numbers and of screen regions."""

import datetime
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import Program, write_api_config  # noqa: E402
from statsserver import StatsServer  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

SCREENSHOT_DIR = Path(os.environ.get("PB_SCREENSHOT_DIR",
                                     Path(__file__).resolve().parents[3] / "build"))
# A slow machine (two cores, a sanitizer build) gets this much longer before a deadline fails.
SLACK = float(os.environ.get("PB_E2E_SLACK", "5"))


def today():
    return datetime.date.today().isoformat()


def say(text):
    """One whole diagnostic line on standard error."""
    sys.stderr.write(text.rstrip("\n") + "\n")
    sys.stderr.flush()


def panel_numbers(text):
    """(keys, clicks, words) as the panel's three cards show them, from the page's copied text."""
    if not text:
        return None
    m = re.search(r"\nKeys\n([\d,]+)\n.*?\nClicks\n([\d,]+)\n.*?\nWords\n([\d,]+)\n", text, re.S)
    return tuple(int(g.replace(",", "")) for g in m.groups()) if m else None


def window_pixels(session, window, crop=None):
    """The raw RGB pixels of an X window (optionally a crop "WxH+X+Y" of it), or None."""
    argv = ["import", "-window", str(window)]
    if crop:
        argv += ["-crop", crop, "+repage"]
    try:
        r = subprocess.run(argv + ["rgb:-"], env=session.env, capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 and r.stdout else None


def visibly_changed(before, after, shade=32):
    """Whether two captures of one region differ by more than a faint shade in some channel of
    some pixel. The web view's blurred background gives an edge pixel a level more or less from
    one repaint to the next; a change of what the region shows moves far more than that."""
    if before is None or after is None or len(before) != len(after):
        return before != after
    return any(abs(a - b) > shade for a, b in zip(before, after))


def settled(read, quiet=1.5, timeout=20.0):
    """What `read()` gives once it has not changed for `quiet` seconds."""
    last, since = read(), time.monotonic()
    end = time.monotonic() + timeout
    while time.monotonic() - since < quiet and time.monotonic() < end:
        time.sleep(0.1)
        now = read()
        if now != last:
            last, since = now, time.monotonic()
    return last


def wait_change(read, before, timeout):
    """Seconds until `read()` gives something else than `before`, or None at the deadline."""
    t0 = time.monotonic()
    changed = wait_for(lambda: (lambda now: now is not None and now != before)(read()), timeout, 0.02)
    return time.monotonic() - t0 if changed else None


class Scenario(unittest.TestCase):
    """Each test gets its own desktop, server and program; all of them end with the test."""

    def desktop(self):
        s = XSession(window_manager=True, tray=True)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        return s

    def server(self):
        srv = StatsServer().start()
        self.addCleanup(srv.stop)
        return srv

    def program(self, session, server=None, name="pressborne", env=None):
        if server is not None:
            write_api_config(session, server.base_url)
        p = Program(session, name=name, env=env).start()
        self.addCleanup(self.assert_stopped, p)
        self.assertTrue(p.wait_docked(15 * SLACK / 5 + 10), "the tray icon did not dock\n" + p.log())
        p.remember_tree()
        return p

    def assert_stopped(self, program):
        self.assertEqual(program.stop(), [], "processes left behind")

    def quit(self, program):
        program.remember_tree()
        program.choose_menu_item(1)
        for _ in range(2):
            if program.wait_exit(15) is not None:
                break
            # A loaded machine can open the menu late enough for the click to miss the item.
            # No key closes the menu first: keys are counted, and the tests compare the tally.
            say("the quit item was missed; choosing it again")
            program.choose_menu_item(1)
        self.assertEqual(program.wait_exit(15), 0, '"Quit Pressborne" did not end with status 0\n'
                         + program.log())


# Places in the panel, in window coordinates, while the update banner is hidden (it pushes
# everything below it down).
NAME_FIELD = (220, 677)
SYNC_BUTTON = (320, 716)


HEADER = (200, 40)


def open_panel(program):
    """Shows the panel and clicks once on its header: the first click into the page after it is
    shown can go to the view's focus alone, so that a button would not see it."""
    program.open_panel()
    # A page that answers a copy is painted and has the keyboard focus.
    assert wait_for(program.page_text, 30), "the shown panel's page gives no text"
    click_in_panel(program, HEADER)
    time.sleep(0.3)


def click_in_panel(program, at, button=1):
    x, y, _, _ = program.panel_geometry()
    program.session.xdotool("mousemove", x + at[0], y + at[1])
    time.sleep(0.2)
    program.session.xdotool("click", button)


def local_tz():
    """The local offset from UTC as the program writes it: +HH:MM (":SS" only when present)."""
    off = datetime.datetime.now().astimezone().utcoffset()
    sign = "-" if off < datetime.timedelta(0) else "+"
    secs = abs(int(off.total_seconds()))
    text = f"{sign}{secs // 3600:02d}:{secs % 3600 // 60:02d}"
    return text + (f":{secs % 60:02d}" if secs % 60 else "")
