#!/usr/bin/env python3
"""The leaderboard through the whole program: saving a name in the panel (reserved, offline,
taken), the start-up sync and "Sync now" with the exact upload the server receives, and the
panel's messages and sync line as the user can copy them from the page."""

import json
import re
import sqlite3
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (NAME_FIELD, SCREENSHOT_DIR, SLACK, SYNC_BUTTON,  # noqa: E402
                    Scenario, click_in_panel, local_tz, open_panel, say, settled, today,
                    window_pixels)
from program import Program, day_totals, db_path, setting  # noqa: E402
from xsession import wait_for  # noqa: E402


def save_name(program, name):
    """Types `name` into the panel's name field, replacing what is there, and presses "Save"."""
    click_in_panel(program, NAME_FIELD)
    program.session.xdotool("key", "ctrl+a")
    program.session.xdotool("type", "--delay", "20", name)
    # By keyboard from the field to "Save": typed keys can still be on their way through the
    # view's input method when a click arrives, and the click would overtake them.
    program.session.xdotool("key", "Tab", "Return")


def name_message(text):
    """The line under the name field: what follows the field's (empty) line, before "Save"."""
    m = re.search(r"Leaderboard name \(must be unique\)\n\n(.*?)\n*Save\n", text or "", re.S)
    return m.group(1).strip() if m else None


class LeaderboardNameTest(Scenario):
    def test_reserved_taken_and_offline(self):
        s = self.desktop()
        srv = self.server()
        p = self.program(s, srv)
        db = db_path(s)
        device = setting(db, "device_id")
        open_panel(p)

        cases = [
            # what the server does, the name typed, message, name stored afterwards
            ("reserve", "  Ada Lovelace ", "Name saved \u2014 it is yours now", "Ada Lovelace"),
            ("409", "Grace", "That name already exists \u2014 pick another one", "Ada Lovelace"),
            ("stopped", "Hopper", "Saved offline \u2014 the name will be reserved on the next sync",
             "Hopper"),
        ]
        for server_does, typed, message, stored in cases:
            with self.subTest(server_does):
                if server_does == "409":
                    srv.route("POST", "/api/v1/register", status=409)
                if server_does == "stopped":
                    srv.stop()
                else:
                    srv.control(op="clear")
                save_name(p, typed)
                text = p.wait_page_text(lambda t: name_message(t) == message, 20 + 2 * SLACK)
                say(f"name {typed!r}: message {name_message(text)!r}")
                p.screenshot(SCREENSHOT_DIR / f"acceptance-name-{server_does}.png")
                self.assertEqual(name_message(text), message, text)
                self.assertEqual(setting(db, "username"), stored)
                if server_does != "stopped":
                    regs = srv.requests("POST", "/api/v1/register")
                    self.assertEqual(len(regs), 1, regs)
                    self.assertEqual(regs[0]["body"], json.dumps(
                        {"device_id": device, "username": typed.strip()}, separators=(",", ":")))
                    headers = [h.lower() for h in regs[0]["headers"]]
                    self.assertIn("content-type: application/json", headers)
                    self.assertIn("authorization: bearer test-token", headers)


class SeededScenario(Scenario):
    def seeded_program(self, s, srv):
        """The program on a database that already holds today's totals, per-key counts and a
        leaderboard name (a first start makes the database, then it is filled in)."""
        first = Program(s, name="first").start()
        db = db_path(s)
        ok = wait_for(lambda: setting(db, "device_id"), 30)
        self.assertEqual(first.stop(), [])
        self.assertTrue(ok, "the first start made no database\n" + first.log())
        con = sqlite3.connect(db)
        with con:
            con.execute("INSERT OR REPLACE INTO daily_stats(date, keypresses, clicks, words, "
                        "updated_at) VALUES(?, 1234, 56, 78, '')", (today(),))
            con.executemany("INSERT OR REPLACE INTO daily_keys(date, key, count) VALUES(?,?,?)",
                            [(today(), k, n) for k, n in
                             (("T", 300), ("Space", 78), ("E", 300), ("Enter", 90), ("A", 5), ("Ctrl", 3))])
            con.execute("INSERT OR REPLACE INTO settings(k, v) VALUES('username', 'Ada Lovelace')")
        con.close()
        srv.route("POST", "/api/v1/submit", status=200)
        started = time.monotonic()
        return self.program(s, srv), started

    def expected_body(self, s, totals):
        return json.dumps({
            "username": "Ada Lovelace", "device_id": setting(db_path(s), "device_id"),
            "date": today(), "keypresses": totals[0], "clicks": totals[1], "words": totals[2],
            "tz": local_tz(),
            # The test's own Ctrl+A, Ctrl+C presses stay far below these.
            "top_keys": [{"key": "E", "count": 300}, {"key": "T", "count": 300},
                         {"key": "Enter", "count": 90}, {"key": "Space", "count": 78}],
        }, separators=(",", ":"), ensure_ascii=False)


class SyncTest(SeededScenario):
    def test_start_up_sync_and_sync_now(self):
        s = self.desktop()
        srv = self.server()
        p, started = self.seeded_program(s, srv)
        db = db_path(s)

        subs = srv.wait_requests("POST", "/api/v1/submit", 1, 20 + 2 * SLACK)
        after = time.monotonic() - started
        say(f"start-up sync reached the server {after:.1f} s after start (target 10 s)")
        self.assertEqual(len(subs), 1, "no start-up sync\n" + p.log())
        self.assertGreater(after, 9.5)
        self.assertEqual(subs[0]["body"], self.expected_body(s, (1234, 56, 78)))
        self.assertIn("[sync] %s -> 200 OK\n" % today(), p.log())

        open_panel(p)
        cases = [
            # reply of the server, status text, mark on the sync line
            ({"status": 200}, "200 OK", "\u2713"),
            ({"status": 409}, "failed (username taken)", "\u2717"),
            ({"status": 503}, "503 Service Unavailable", "\u2717"),
        ]
        for reply, status, mark in cases:
            with self.subTest(status):
                srv.control(op="clear")
                srv.route("POST", "/api/v1/submit", **reply)
                # The presses of the last copy of the page's text have all been counted.
                before = settled(lambda: day_totals(db, today()), quiet=1.0)
                click_in_panel(p, SYNC_BUTTON)
                subs = srv.wait_requests("POST", "/api/v1/submit", 1, 15 + SLACK)
                self.assertEqual(len(subs), 1, p.log())
                # The button's own click reaches the counting and the page on separate roads:
                # the upload may be built just before or just after it is counted.
                clicked = (before[0], before[1] + 1, before[2])
                self.assertIn(subs[0]["body"], [self.expected_body(s, t) for t in (before, clicked)])
                totals = tuple(json.loads(subs[0]["body"])[k] for k in ("keypresses", "clicks", "words"))
                line = rf"{mark} synced \d\d:\d\d:\d\d · {re.escape(status)} · " \
                       rf"{totals[0]:,} keys · {totals[1]:,} clicks\n"
                text = p.wait_page_text(lambda t: re.search(line, t), 20 + 2 * SLACK)
                self.assertRegex(text, line)
                self.assertIn("[sync] %s -> %s\n" % (today(), status), p.log())
        p.screenshot(SCREENSHOT_DIR / "acceptance-sync.png")

        # Unreachable: the error text of the exchange, on the line and on standard error.
        srv.stop()
        click_in_panel(p, SYNC_BUTTON)
        line = r"\u2717 synced \d\d:\d\d:\d\d · failed \((.*?)\) · [\d,]+ keys · [\d,]+ clicks\n"
        text = p.wait_page_text(lambda t: re.search(line, t), 20 + 2 * SLACK)
        m = re.search(line, text)
        self.assertTrue(m, text)
        say(f"sync line when the server is gone: {m.group(0).strip()}")
        self.assertIn(f"[sync] failed: {m.group(1)}\n", p.log())
        self.assertIn(f"for url ({srv.base_url}/api/v1/submit)", m.group(1))



# The today card's countdown and day bar, in window coordinates (banner hidden).
COUNTDOWN = "400x40+20+64"


class SlowSyncTest(SeededScenario):
    """"Sync now" against a server that takes its time: the panel keeps drawing, the tray keeps
    answering, and the reply, once it comes, is the usual report. Every check is stamped and
    compared with the moment the server's reply could leave at the earliest."""

    DELAY = 5.0

    def test_the_panel_and_the_tray_answer_while_a_sync_waits(self):
        s = self.desktop()
        srv = self.server()
        p, _ = self.seeded_program(s, srv)
        # The start-up sync is over before the slow one is asked for.
        self.assertTrue(srv.wait_requests("POST", "/api/v1/submit", 1, 20 + 2 * SLACK), p.log())
        open_panel(p)
        panel = p.panel_window()
        srv.control(op="clear")
        srv.route("POST", "/api/v1/submit", status=200, head_delay=self.DELAY)

        def countdown():
            return window_pixels(s, panel, COUNTDOWN)

        before = countdown()
        self.assertIsNotNone(before, "no pixels of the countdown")
        click_in_panel(p, SYNC_BUTTON)
        subs = srv.wait_requests("POST", "/api/v1/submit", 1, 15 + SLACK)
        self.assertEqual(len(subs), 1, p.log())
        reply_at = subs[0]["received_at"] + self.DELAY

        # The countdown is drawn anew: a capture that began after the request arrived shows
        # other pixels than the one before the click, and it ended before the reply could come.
        changed = [None]

        def drawn_anew():
            start = time.time()
            pixels = countdown()
            if pixels is not None and pixels != before and start >= subs[0]["received_at"]:
                changed[0] = time.time()
                return True
            return False
        wait_for(drawn_anew, reply_at - time.time(), 0.05)
        self.assertIsNotNone(changed[0], "the countdown was not drawn anew while the sync waited")
        say(f"countdown drawn anew {reply_at - changed[0]:.2f} s before the reply could come")
        self.assertLess(changed[0], reply_at, "the countdown changed only once the reply came")

        text = p.page_text()
        copied = time.time()
        say(f"page text copied {reply_at - copied:.2f} s before the reply could come")
        self.assertLess(copied, reply_at, "the page's text could be copied only once the reply came")
        self.assertIn("\nSyncing\u2026\n", text or "", text)

        # A tray click hides the shown panel, and the next one shows it again.
        for shown in (False, True):
            p.click_tray(1)
            self.assertTrue(p.wait_panel(shown, max(0.0, reply_at - time.time())),
                            f"the tray click did not {'show' if shown else 'hide'} the panel "
                            "before the reply could come")
        say(f"tray answered both clicks {reply_at - time.time():.2f} s before the reply could come")

        # Then the reply: the same report as ever.
        line = r"\u2713 synced \d\d:\d\d:\d\d · 200 OK · [\d,]+ keys · [\d,]+ clicks\n"
        text = p.wait_page_text(lambda t: re.search(line, t), 20 + 2 * SLACK)
        self.assertRegex(text, line)
        self.assertIn("[sync] %s -> 200 OK\n" % today(), p.log())
        p.screenshot(SCREENSHOT_DIR / "acceptance-slow-sync.png")


if __name__ == "__main__":
    unittest.main()
