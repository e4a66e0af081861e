"""What another window can bring into the shown panel by drag and drop. An address: the
program's own, dropped, loads the page again (so drops do navigate here); a foreign one, served
by a real local server, is never requested and the page stays loaded as it was. Script: a
javascript: address (as a URI list and as plain text) and a piece of markup with an inline
handler never run in the page, so they call no command, and the page goes on working."""

import json
import os
import re
import select
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "acceptance"))

from common import HEADER, NAME_FIELD, click_in_panel, panel_numbers, today  # noqa: E402
from program import PANEL_TITLE, Program, day_totals, db_path, setting  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
SERVER = ROOT / "tests/server/stats_server.py"
DRAG_SOURCE = os.environ.get("PB_DRAG_SOURCE", str(ROOT / "build/tests/e2e/reliability/pb_drag_source"))
START_TIMEOUT = 40
# In the panel's window, away from every control: the number cards and the chart.
PAGE_BODY = (220, 266)


def script_calling(name):
    """Script that, run in the page, switches login start off and reserves a leaderboard name:
    two commands whose effects the test can see outside the program."""
    return ("(async()=>{const m=window.webkit.messageHandlers.pressborne;"
            "await m.postMessage({cmd:'set_autostart',args:{on:false}});"
            f"await m.postMessage({{cmd:'save_settings',args:{{username:'{name}'}}}})}})()")


def filled(text):
    """The copied page has been filled from the core: its device line shows the device id."""
    return bool(text) and re.search(r"\ndevice: [0-9a-f]{8}\u2026\n", text) is not None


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

    def start_with_panel_shown(self):
        p = Program(self.s).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(START_TIMEOUT), p.log())
        p.open_panel()
        self.wait_page_shown(p)
        return p

    def wait_page_shown(self, program):
        """Until the shown page answers a copy with its filled-in text: it is then painted, laid
        out and takes input, so that a drop onto it is seen."""
        self.assertTrue(filled(program.wait_page_text(filled, 30)),
                        "the shown page gives no filled-in text\n" + program.log())

    def in_panel(self, program, at):
        x, y, _, _ = program.panel_geometry()
        return x + at[0], y + at[1]

    def drop(self, data, onto, kind="uri-list"):
        """Drags `data` (offered as `kind`) from a window of its own and drops it at the point
        `onto`; whether the view took the drop."""
        source = self.s.start([DRAG_SOURCE, "--as", kind, data], name="drag-source",
                              stdout=subprocess.PIPE, bufsize=0)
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
            said = []
            while not said or said[-1] not in (b"ended\n", b""):
                said.append(read_line(source, 10))
            self.assertIn(b"sent\n", said, f"the panel never asked for the dragged {kind} {data}")
            return said[-1] == b"ended\n" and not any(s.startswith(b"refused") for s in said)
        finally:
            self.s.stop(source)
            source.stdout.close()

    def drop_until_taken(self, data, onto, kind="uri-list"):
        """A drop that the view accepts. On a starved machine the view can miss a drag that
        moves on before it has noticed it, so the drop is tried a few times."""
        return any(self.drop(data, onto, kind) for _ in range(3))

    def test_an_address_dropped_on_the_panel_navigates_only_within_the_programs_own_origin(self):
        p = self.start_with_panel_shown()
        target = self.in_panel(p, PAGE_BODY)

        # Drops navigate: the program's own address loads the page anew. On a starved machine
        # the view can miss a drag that moves on before it has noticed it, so the control drop
        # is tried a few times; it only has to show that a drop here does navigate.
        for _ in range(3):
            self.drop("pressborne://localhost/index.html", target)
            if wait_for(lambda: self.page_loads(p) >= 2, 15):
                break
        self.assertEqual(self.page_loads(p), 2,
                         "dropping the page's own address did not load it again\n" + p.log())
        self.wait_page_shown(p)

        self.control({"op": "clear"})
        self.drop(f"http://127.0.0.1:{self.port}/foreign.html", target)
        time.sleep(3)
        requests = self.control({"op": "requests"})["requests"]
        self.assertEqual([r["target"] for r in requests if r["target"] == "/foreign.html"], [],
                         "the view requested the foreign page")
        self.assertEqual(self.page_loads(p), 2, "something else was loaded\n" + p.log())
        self.assertTrue(p.panel_shown())
        self.assertIsNone(p.proc.poll(), p.log())

    def test_dropped_script_never_runs_in_the_page(self):
        entry = self.s.home / ".config/autostart/com.pressborne.app.desktop"
        p = self.start_with_panel_shown()
        self.assertTrue(wait_for(entry.exists, 10), "no autostart entry after start")
        entry_text = entry.read_text()
        db = db_path(self.s)

        # Each case reserves a name of its own, so that a case that lets the script through is
        # not blamed on the next.
        cases = [
            ("uri-list", "dropped-uri", "javascript:{}", PAGE_BODY),
            # Text and markup are taken only where they can land: the page's one text field.
            ("text", "dropped-text", "javascript:{}", NAME_FIELD),
            ("html", "dropped-html", '<b>hi</b><img src=x onerror="{}">', NAME_FIELD),
        ]
        for kind, name, form, at in cases:
            with self.subTest(kind=kind):
                data = form.format(script_calling(name))
                if not entry.exists():  # an earlier case let the script through
                    entry.write_text(entry_text)
                self.control({"op": "clear"})
                self.assertTrue(self.drop_until_taken(data, self.in_panel(p, at), kind),
                                f"the panel refused every drop of the {kind}")

                # The page still works: typed keys reach the numbers it shows. By the time they
                # do, anything the drop started would have reached the core as well.
                click_in_panel(p, HEADER)
                before = (day_totals(db, today()) or (0,))[0]
                self.s.xdotool("type", "--delay", "40", "abc")
                self.assertTrue(wait_for(lambda: (day_totals(db, today()) or (0,))[0] >= before + 3,
                                         10), p.log())
                shown = panel_numbers(p.wait_page_text(
                    lambda t: (panel_numbers(t) or (0,))[0] >= before + 3, 20))
                self.assertIsNotNone(shown, "the page gives no numbers after the drop")
                self.assertGreaterEqual(shown[0], before + 3, "the page stopped showing the counts")

                registered = [r["request_line"] for r in self.control({"op": "requests"})["requests"]
                              if r["target"] == "/api/v1/register" and name in r["body"]]
                self.assertEqual(registered, [], "the dropped script reached the statistics server")
                self.assertNotEqual(setting(db, "username"), name, "the dropped script saved a name")
                self.assertTrue(entry.exists(), "the dropped script switched login start off")
                self.assertEqual(self.page_loads(p), 1, "the drop loaded something\n" + p.log())
                self.assertIsNone(p.proc.poll(), p.log())


if __name__ == "__main__":
    unittest.main()
