"""Drives the real Pressborne binary inside an XSession: starts it with the session's temporary
HOME, finds and clicks its tray icon, opens the tray menu, watches the panel window, reads the
database, and lists the whole process tree (WebKit helpers included) so that a test can check
that nothing is left once it ends."""

import json
import os
import re
import signal
import sqlite3
import subprocess
import time
from pathlib import Path

from xsession import wait_for

PANEL_TITLE = "Pressborne \u2014 24h stats"
ROOT = Path(__file__).resolve().parents[3]


def binary():
    """The program under test: $PB_BINARY, else build/pressborne."""
    return Path(os.environ.get("PB_BINARY", ROOT / "build" / "pressborne"))


def _children(pid):
    try:
        text = Path(f"/proc/{pid}/task/{pid}/children").read_text()
    except OSError:
        return []
    return [int(p) for p in text.split()]


def process_tree(pid):
    """`pid` and every process below it."""
    seen, todo = [], [pid]
    while todo:
        p = todo.pop()
        if p in seen or not Path(f"/proc/{p}").exists():
            continue
        seen.append(p)
        todo.extend(_children(p))
    return seen


def alive(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def pss_kb(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


class Program:
    def __init__(self, session, name="pressborne", env=None, argv=None, cwd=None):
        self.session = session
        self.name = name
        self.env = dict(env or {})
        self.argv = argv or [str(binary())]
        self.cwd = cwd
        self.proc = None
        self.started_at = None
        self.tree = []

    # -- life

    def start(self):
        self.log_path.unlink(missing_ok=True)
        self.started_at = time.monotonic()
        self.proc = self.session.start(self.argv, name=self.name, env=self.env, cwd=self.cwd)
        return self

    @property
    def pid(self):
        return self.proc.pid

    @property
    def log_path(self):
        return self.session.home / f"{self.name}.log"

    def log(self):
        return self.session.log_of(self.name)

    def wait_log(self, text, timeout=10.0):
        return wait_for(lambda: text in self.log(), timeout)

    def remember_tree(self):
        """Notes the process tree now, so that its end can be checked later."""
        for p in process_tree(self.pid):
            if p not in self.tree:
                self.tree.append(p)
        return self.tree

    def wait_exit(self, timeout=10.0):
        end = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < end:
            time.sleep(0.05)
        return self.proc.poll()

    def stop(self):
        """Stops the program and every helper it started; returns the PIDs still alive (none)."""
        self.remember_tree()
        self.session.stop(self.proc)
        for p in self.tree:
            if alive(p):
                try:
                    os.kill(p, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        wait_for(lambda: not any(alive(p) for p in self.tree), 5)
        return [p for p in self.tree if alive(p)]

    # -- tray

    def tray_icon(self):
        """(x, y, width, height) of the docked tray icon, or None while it is not docked."""
        out = self.session.run(["xwininfo", "-root", "-tree"]).stdout
        for line in out.splitlines():
            # The docked icon is a Pressborne window nested inside the tray, not a top-level one.
            if '"Pressborne": ("pressborne"' not in line or line.startswith("     0x"):
                continue
            m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m:
                w, h, x, y = map(int, m.groups())
                if w > 1 and h > 1:
                    return x, y, w, h
        return None

    def wait_docked(self, timeout=10.0):
        found = wait_for(self.tray_icon, timeout, 0.02)
        if not found and self.session.tray:
            # Says whether the tray or the program is at fault, in the failing test's output.
            tree = self.session.run(["xwininfo", "-root", "-tree"]).stdout
            print(f"[ dock ] no icon after {timeout} s; trayer alive: {self.session.tray_alive()}, "
                  f"tray owner: {self.session.tray_owner():#x}\n[ dock ] trayer log:\n"
                  f"{self.session.log_of('trayer')}\n[ dock ] windows:\n{tree}", flush=True)
        return found

    def click_tray(self, button=1):
        x, y, w, h = self.tray_icon()
        self.session.xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.3)
        self.session.xdotool("click", button)

    def menu(self):
        """(x, y, width, height) of the open tray menu, or None."""
        out = self.session.run(["xwininfo", "-root", "-tree"]).stdout
        for line in out.splitlines():
            if not line.startswith("     0x") or '"Pressborne": ("pressborne"' not in line:
                continue
            m = re.search(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", line)
            if not m:
                continue
            w, h, x, y = map(int, m.groups()[1:])
            if w <= 20 or h <= 20 or x < 0 or y < 0 or (x, y) == (10, 10):
                continue
            # A closed menu keeps its window, unmapped.
            info = self.session.run(["xwininfo", "-id", m.group(1)]).stdout
            if "IsViewable" not in info:
                continue
            # The icon's tooltip is a top-level window of the same name: only the menu counts.
            kind = self.session.run(["xprop", "-id", m.group(1), "_NET_WM_WINDOW_TYPE"]).stdout
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
                return x, y, w, h
        return None

    def choose_menu_item(self, index, items=2):
        """Opens the tray menu and activates item `index` (0 "Open panel", 1 "Quit Pressborne").
        A menu that is open already is used as it is: a click on the icon would close it."""
        opened = None
        if not self.menu():
            self.click_tray(3)
            opened = time.monotonic()
        geom = wait_for(self.menu, 5)
        assert geom, "the tray menu did not open"
        x, y, w, h = geom
        self.session.xdotool("mousemove", x + w // 2, y + (2 * index + 1) * h // (2 * items))
        time.sleep(0.3)
        # GTK takes a release within 0.5 s of the click that opened the menu for the end of that
        # click and ignores it; on a slow machine the menu shows up late enough for this one to
        # fall inside.
        if opened is not None:
            time.sleep(max(0.0, opened + 0.8 - time.monotonic()))
        self.session.xdotool("click", 1)

    # -- panel

    def panel(self):
        """Map state and size of the panel window: ("IsViewable", 440, 800), or None."""
        r = self.session.run(["xwininfo", "-name", PANEL_TITLE])
        if r.returncode != 0:
            return None
        state = re.search(r"Map State:\s+(\w+)", r.stdout)
        w = re.search(r"Width:\s+(\d+)", r.stdout)
        h = re.search(r"Height:\s+(\d+)", r.stdout)
        return (state.group(1), int(w.group(1)), int(h.group(1))) if state else None

    def panel_shown(self):
        p = self.panel()
        return bool(p) and p[0] == "IsViewable"

    def wait_panel(self, shown, timeout=10.0):
        return wait_for(lambda: self.panel_shown() == shown, timeout)

    def panel_window(self, timeout=5.0):
        """The X window id of the panel, or None before it was first shown."""
        ids = wait_for(lambda: self.session.run(["xdotool", "search", "--name", PANEL_TITLE])
                       .stdout.split(), timeout, 0.1)
        return ids[0] if ids else None

    def open_panel(self, timeout=15.0):
        """Shows the panel with a left click on the tray icon and gives it the keyboard focus."""
        if not self.panel_shown():
            self.click_tray(1)
            assert self.wait_panel(True, timeout), "the tray click did not show the panel"
        self.focus_panel()

    def focus_panel(self):
        self.session.run(["xdotool", "windowactivate", "--sync", self.panel_window()])
        wait_for(lambda: self.session.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                 self.panel_window(), 5)

    def panel_geometry(self):
        """(x, y, width, height) of the shown panel's content on the screen."""
        out = self.session.run(["xwininfo", "-id", self.panel_window()]).stdout
        value = {k: int(re.search(rf"{k}:\s+(-?\d+)", out).group(1))
                 for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return tuple(value.values())

    def page_text(self, timeout=10.0, between=None):
        """The panel page's text as the user can copy it: Ctrl+A, Ctrl+C in the focused page and
        the CLIPBOARD selection read back (the reader is $PB_SELECTION_READER). The keyboard
        focus must not be in the page's text field, or only the field is selected. These four
        key presses are counted like any others; `between()`, when given, runs after Ctrl+A."""
        reader = os.environ.get("PB_SELECTION_READER",
                                ROOT / "build/tests/e2e/acceptance/pb_selection_reader")
        self.session.run([str(reader), "--clear"])  # an earlier copy is never taken for this one
        self.focus_panel()
        self.session.xdotool("key", "ctrl+a")
        if between:
            between()
        self.session.xdotool("key", "ctrl+c")
        r = self.session.run([str(reader), str(timeout)], timeout=timeout + 5)
        return r.stdout if r.returncode == 0 and r.stdout else None

    def wait_page_text(self, predicate, timeout=15.0):
        """Copies the page's text until `predicate(text)` holds; returns the last text."""
        last = [None]

        def check():
            last[0] = self.page_text() or ""
            return predicate(last[0])
        wait_for(check, timeout, 0.5)
        return last[0]

    def screenshot(self, path):
        self.session.run(["import", "-window", "root", str(path)])

    def screen_pixels(self, x, y, w, h):
        """The screen's pixels in a rectangle: rows of (r, g, b), top row first."""
        raw = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                              "-depth", "8", "rgb:-"], env=self.session.env,
                             capture_output=True, timeout=30).stdout
        if len(raw) != w * h * 3:
            return None
        return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)]
                for r in range(h)]

    def panel_glyph_pixels(self):
        """For the logo tile (top left) and the theme button (top right) of the shown panel in
        the dark theme: (pixels of the glyph, pixels of the empty element) in the centre of
        each, clear of edges and rings. The empty logo tile is a violet to fuchsia gradient
        (green at most 110, blue at least 190), the empty button a flat dark zinc; any other
        pixel there is the glyph's. A panel not painted yet has no empty pixels either."""
        x, y, w, _ = self.panel_geometry()
        counts = {}
        for name, (cx, cy), empty in (
                ("logo", (32, 32), lambda p: p[1] <= 110 and p[2] >= 190),
                ("theme", (w - 28, 32), lambda p: max(p) - min(p) < 24 and max(p) < 60)):
            pixels = [p for row in self.screen_pixels(x + cx - 10, y + cy - 10, 20, 20) or []
                      for p in row]
            blank = sum(1 for p in pixels if empty(p))
            counts[name] = (len(pixels) - blank, blank)
        return counts

    def wait_panel_glyphs(self, timeout=10.0):
        """Waits until the panel shows both glyphs, painted on their elements; returns the last
        counts of `panel_glyph_pixels`."""
        last = [None]

        def drawn():
            last[0] = self.panel_glyph_pixels()
            return all(glyph >= 20 and blank >= 20 for glyph, blank in last[0].values())
        wait_for(drawn, timeout, 0.2)
        return last[0]

    def panel_wm_state(self):
        """The window manager's state of the panel: "Normal", "Iconic", or None once withdrawn."""
        wid = self.panel_window(timeout=0)
        if wid is None:
            return None
        out = self.session.run(["xprop", "-id", wid, "WM_STATE"]).stdout
        m = re.search(r"window state:\s+(\w+)", out)
        return m.group(1) if m and m.group(1) != "Withdrawn" else None

    def panel_focused(self):
        r = self.session.run(["xdotool", "getactivewindow"])
        return r.returncode == 0 and r.stdout.strip() == self.panel_window(timeout=0)


# -- the data folder

def data_dir(session):
    return session.home / ".local/share/Pressborne"


def write_api_config(session, base_url, token="test-token"):
    """Names the statistics server in `config.json`, read by the program at start."""
    data_dir(session).mkdir(parents=True, exist_ok=True)
    (data_dir(session) / "config.json").write_text(
        json.dumps({"api_base_url": base_url, "api_token": token}))


# -- the database

def db_path(session):
    return data_dir(session) / "stats.db"


def _query(db, sql, args=()):
    if not Path(db).exists():
        return []
    # Read-write, never creating: a process that ended in the middle of a write leaves a hot
    # journal, which only a connection that may write rolls back (as the program's next start
    # does); a read-only one fails on it.
    con = sqlite3.connect(f"file:{db}?mode=rw", uri=True, timeout=5)
    try:
        return con.execute(sql, args).fetchall()
    except sqlite3.Error:
        return []
    finally:
        con.close()


def day_totals(db, date):
    rows = _query(db, "SELECT keypresses, clicks, words FROM daily_stats WHERE date=?", (date,))
    return rows[0] if rows else None


def day_keys(db, date):
    return dict(_query(db, "SELECT key, count FROM daily_keys WHERE date=?", (date,)))


def setting(db, key):
    rows = _query(db, "SELECT v FROM settings WHERE k=?", (key,))
    return rows[0][0] if rows else None


def set_setting(db, key, value):
    con = sqlite3.connect(db, timeout=5)
    try:
        con.execute("INSERT INTO settings(k,v) VALUES(?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v",
                    (key, value))
        con.commit()
    finally:
        con.close()
