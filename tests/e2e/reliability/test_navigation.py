"""Navigation away from the panel's page, brought about from outside: an address dragged from
another window and dropped onto the shown panel. The program's own address, dropped, loads the
page again (so drops do navigate here); a foreign address, served by a real local server, is
never requested and the page stays loaded as it was."""

import json
import os
import select
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import PANEL_TITLE, Program, db_path  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
SERVER = ROOT / "tests/server/stats_server.py"
DRAG_SOURCE = os.environ.get("PB_DRAG_SOURCE", str(ROOT / "build/tests/e2e/reliability/pb_drag_source"))
START_TIMEOUT = 40


def geometry(session, name):
    """(x, y, width, height) of the first window titled `name`, or None."""
    ids = session.run(["xdotool", "search", "--name", f"^{name}$"]).stdout.split()
    if not ids:
        return None
    out = session.run(["xdotool", "getwindowgeometry", "--shell", ids[0]]).stdout
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def read_line(proc, timeout):
    """The next line of an unbuffered pipe, or b"" when none comes within `timeout` seconds."""
    end = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            return line
        byte = proc.stdout.read(1)
        if not byte:
            return line
        line += byte
    return line


class NavigationTest(unittest.TestCase):
    def setUp(self):
        self.s = XSession(window_manager=True, tray=True).__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)

        self.server = self.s.start([sys.executable, str(SERVER), "--stdin-control"], name="server",
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.close_server)
        self.port = int(self.server.stdout.readline())
        self.control({"op": "route", "method": "GET", "path": "/foreign.html",
                      "reply": {"status": 200, "body": "<html><body>foreign</body></html>",
                                "headers": [["content-type", "text/html"]]}})

        db = db_path(self.s)
        db.parent.mkdir(parents=True, exist_ok=True)
        (db.parent / "config.json").write_text(
            json.dumps({"api_base_url": f"http://127.0.0.1:{self.port}", "api_token": "t"}))

    def close_server(self):
        # The end of its control input ends the server; the session stops it by PID otherwise.
        for pipe in (self.server.stdin, self.server.stdout):
            pipe.close()
        self.server.wait(10)

    def control(self, command):
        self.server.stdin.write((json.dumps(command) + "\n").encode())
        self.server.stdin.flush()
        answer = json.loads(self.server.stdout.readline())
        self.assertTrue(answer["ok"], answer)
        return answer

    def page_loads(self, program):
        return program.log().count("[shell] page loaded")

    def drop(self, address, onto):
        """Drags `address` from a window of its own and drops it at the point `onto`."""
        source = self.s.start([DRAG_SOURCE, address], name="drag-source", stdout=subprocess.PIPE,
                              bufsize=0)
        try:
            self.assertEqual(read_line(source, 15), b"ready\n")
            wait_for(lambda: geometry(self.s, "pb-drag-source"), 5)
            wid = self.s.run(["xdotool", "search", "--name", "^pb-drag-source$"]).stdout.split()[0]
            # Beside the panel, so that the drag starts outside it.
            px, py, pw, ph = geometry(self.s, PANEL_TITLE)
            self.s.xdotool("windowmove", "--sync", wid, px + pw + 40 if px < 600 else 20, py + 100)
            x, y, w, h = wait_for(lambda: (g := geometry(self.s, "pb-drag-source")) and
                                  g[:2] != (0, 0) and g, 5)
            sx, sy = x + w // 2, y + h // 2
            tx, ty = onto
            self.s.xdotool("mousemove", "--sync", sx, sy)
            time.sleep(0.3)
            self.s.xdotool("mousedown", 1)
            for i in range(1, 21):
                self.s.xdotool("mousemove", "--sync", sx + (tx - sx) * i // 20, sy + (ty - sy) * i // 20)
                time.sleep(0.03)
            time.sleep(0.5)
            self.s.xdotool("mouseup", 1)
            self.assertEqual(read_line(source, 10), b"sent\n",
                             f"the panel did not take the dropped data of {address}")
        finally:
            self.s.stop(source)
            source.stdout.close()

    def test_an_address_dropped_on_the_panel_navigates_only_within_the_programs_own_origin(self):
        p = Program(self.s).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(START_TIMEOUT), p.log())
        self.assertTrue(p.wait_log("[shell] page loaded", START_TIMEOUT), p.log())
        p.click_tray(1)
        self.assertTrue(p.wait_panel(True), "the panel did not open")
        px, py, pw, ph = wait_for(lambda: geometry(self.s, PANEL_TITLE), 5)
        target = (px + pw // 2, py + ph // 3)
        time.sleep(1.5)  # the page's first paint

        # Drops navigate: the program's own address loads the page anew. On a starved machine
        # the view can miss a drag that moves on before it has noticed it, so the control drop
        # is tried a few times; it only has to show that a drop here does navigate.
        for _ in range(3):
            self.drop("pressborne://localhost/index.html", target)
            if wait_for(lambda: self.page_loads(p) >= 2, 15):
                break
        self.assertEqual(self.page_loads(p), 2,
                         "dropping the page's own address did not load it again\n" + p.log())
        time.sleep(1.5)  # the reloaded page's first paint

        self.control({"op": "clear"})
        self.drop(f"http://127.0.0.1:{self.port}/foreign.html", target)
        time.sleep(3)
        requests = self.control({"op": "requests"})["requests"]
        self.assertEqual([r["target"] for r in requests if r["target"] == "/foreign.html"], [],
                         "the view requested the foreign page")
        self.assertEqual(self.page_loads(p), 2, "something else was loaded\n" + p.log())
        self.assertTrue(p.panel_shown())
        self.assertIsNone(p.proc.poll(), p.log())


if __name__ == "__main__":
    unittest.main()
