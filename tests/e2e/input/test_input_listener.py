#!/usr/bin/env python3
"""End to end: real input injected with xdotool (XTEST) into a throwaway Xvfb desktop is counted
by the input listener: totals and per-key tally in memory, totals in `daily_stats`.

The counting process is reached only through `CountingProcess` (start, wait until it listens,
read its in-memory totals, stop) and `stored_totals` (the database), so the same cases can run
against another binary that counts."""

import argparse
import contextlib
import json
import os
import queue
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
from input_cases import BURST_TEXT, CASES, CLICK_BURST_CASES, LAYOUT_CASES, XTest  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

DRIVER = None  # set from the command line

FAILURE_HINT = ("macOS: grant Input Monitoring. Linux: X11 required (Wayland restricted) + "
                "input group. Windows: run normally, low-level hook.")


class CountingProcess:
    """The process under test, started in a session; stopped by PID with the session."""

    def __init__(self, session, argv=None, env=None):
        self.session = session
        self.proc = session.start(argv or [DRIVER], name="counter", env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8").rstrip("\n"))
        self.lines.put(None)

    def _next_line(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no output from the counting process within {timeout} s")

    def wait_listening(self, timeout=30):
        line = self._next_line(timeout)
        if line != "listening":
            raise AssertionError(f"expected 'listening', got {line!r}; stderr: {self.stderr()}")

    def _send(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()

    def memory(self):
        """The in-memory totals and per-key tally: {"keypresses", "clicks", "words", "keys", ...}."""
        self._send("dump")
        return json.loads(self._next_line(30))

    def stop(self):
        """Stops counting; returns the last in-memory dump."""
        self._send("quit")
        last = json.loads(self._next_line(30))
        self.proc.wait(30)
        self.proc.stdin.close()
        if self.proc.returncode != 0:
            raise AssertionError(f"exit status {self.proc.returncode}; stderr: {self.stderr()}")
        return last

    def wait_exit(self, timeout):
        """Waits for the process to end on its own; returns its final dump."""
        line = self._next_line(timeout)
        self.proc.wait(timeout)
        return json.loads(line)

    def close(self):
        """Closes the pipes, once the process has ended."""
        self.reader.join(10)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            with contextlib.suppress(OSError):
                pipe.close()

    def stderr(self):
        if self.proc.poll() is None:
            return "(still running)"
        return self.proc.stderr.read().decode("utf-8", "replace")


def database(session):
    return session.home / ".local/share/Pressborne/stats.db"


def stored_totals(session):
    """Every row of `daily_stats` as {date: (keypresses, clicks, words)}."""
    with sqlite3.connect(f"file:{database(session)}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT date, keypresses, clicks, words FROM daily_stats").fetchall()
    return {date: tuple(counts) for date, *counts in rows}


def totals(dump):
    return dump["keypresses"], dump["clicks"], dump["words"]


def listener_runs(pid):
    """How often the threads of `pid` other than its main thread have run so far."""
    runs = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        if int(task.name) != pid:
            runs += int((task / "schedstat").read_text().split()[2])
    return runs


class StartTest(unittest.TestCase):
    def test_a_start_while_the_toolkit_holds_the_server_grabbed(self):
        # The toolkit's start grabs the server and then wants Xlib's own lock, which a connection
        # being opened holds while it waits on the server: the listener must keep out of it.
        self.assert_counts(["--start-under-grab"])

    def assert_counts(self, args):
        session = XSession().__enter__()
        counter = None
        # The pipes are closed only once the session has ended the process.
        self.addCleanup(lambda: counter and counter.close())
        self.addCleanup(session.__exit__, None, None, None)
        counter = CountingProcess(session, argv=[DRIVER, *args])
        counter.wait_listening()
        session.xdotool("key", "a")
        session.xdotool("click", "1")

        def counted():
            dump = counter.memory()
            return totals(dump) == (1, 1, 0) and dump
        self.assertTrue(wait_for(counted, 30), counter.memory())
        counter.stop()


class ListenerTest(unittest.TestCase):
    def setUp(self):
        # A bare X server, unless the test names another desktop.
        desktop = getattr(getattr(self, self._testMethodName), "desktop", {})
        self.session = XSession(**desktop).__enter__()
        self.counter = None
        self.addCleanup(lambda: self.counter and self.counter.close())
        self.addCleanup(self.session.__exit__, None, None, None)
        self.counter = CountingProcess(self.session)
        self.counter.wait_listening()
        # Every case ends with a clean stop: status 0 (a sanitizer's report would change it).
        self.addCleanup(lambda: self.counter.proc.poll() is None and self.counter.stop())

    def settled(self, expected_keypresses=None, expected_clicks=None, quiet=0.5, timeout=60):
        """The in-memory dump once the expected counts are reached and nothing more arrives for
        `quiet` seconds (so that a count beyond the expected one is seen)."""
        def reached():
            d = self.counter.memory()
            return ((expected_keypresses is None or d["keypresses"] >= expected_keypresses) and
                    (expected_clicks is None or d["clicks"] >= expected_clicks)) and d
        wait_for(reached, timeout, 0.1)
        time.sleep(quiet)
        return self.counter.memory()

    def assert_stored(self, dump):
        self.assertEqual(stored_totals(self.session), {dump["date"]: totals(dump)})

    def run_case(self, case):
        case.inject(self.session)
        dump = self.settled(expected_keypresses=case.totals[0], expected_clicks=case.totals[1],
                            timeout=case.timeout)
        self.assertEqual(totals(dump), case.totals)
        self.assertEqual(dump["keys"], case.keys)
        self.assert_stored(dump)
        return dump

    def test_typed_text_and_the_word_keys(self):
        self.run_case(CASES["typed_text"])

    def test_a_held_key_counts_once_while_it_repeats(self):
        # A second listener on the same desktop shows that the server really repeated the key.
        trace = self.session.start([DRIVER, "--trace"], name="trace",
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(trace.stdout.readline().strip(), b"listening")
        self.run_case(CASES["held_key"])

        trace.stdin.close()
        presses = [line for line in trace.stdout.read().decode().splitlines()
                   if line.startswith("event key_press 88 ")]
        trace.stdout.close()
        trace.wait(30)
        self.assertGreater(len(presses), 10, "the held key did not auto-repeat")

    def test_buttons_count_and_wheel_and_motion_do_not(self):
        self.run_case(CASES["buttons_count_wheel_and_motion_do_not"])

    def test_keypad_and_keys_without_a_label(self):
        self.run_case(CASES["keypad_and_keys_without_a_label"])

    def test_a_new_keyboard_layout_is_followed(self):
        self.run_case(CASES["new_keyboard_layout"])

    def test_a_burst_sent_at_once_is_counted_exactly(self):
        self.run_case(CASES["burst_at_once"])

    def test_two_keys_coded_by_position_roll_over(self):
        self.run_case(CASES["rollover_by_position"])

    def test_a_fast_burst_is_counted_exactly(self):
        self.assertEqual(len(BURST_TEXT), 2000)
        self.run_case(CASES["fast_burst"])

    def test_the_listener_sleeps_while_no_input_comes(self):
        # Its threads run only when input rings the doorbell; a timer would run them 20 times a
        # second. The driver's own main thread answers the test and is left out.
        self.session.xdotool("key", "a")
        self.settled(expected_keypresses=1)
        before = listener_runs(self.counter.proc.pid)
        time.sleep(3)
        self.assertLessEqual(listener_runs(self.counter.proc.pid) - before, 2)
        self.session.xdotool("key", "b")
        self.assertEqual(totals(self.settled(expected_keypresses=2)), (2, 0, 0))

    def test_nothing_is_lost_while_the_listener_is_stopped(self):
        # A debugger, a frozen session or a long stall stops the process for a while: what the
        # server recorded meanwhile is all counted once it goes on.
        pid = self.counter.proc.pid
        xtest = XTest(self.session.display)
        os.kill(pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            for i in range(1000):  # keys and clicks at 50 a second, for 20 s
                time.sleep(max(0.0, started + i / 50 - time.monotonic()))
                xtest.send(keys=[(38, True), (38, False)], buttons=[(1, True), (1, False)])
        finally:
            xtest.close()
            os.kill(pid, signal.SIGCONT)
        dump = self.settled(expected_keypresses=1000, expected_clicks=1000, timeout=120)
        self.assertEqual(totals(dump), (1000, 1000, 0))
        self.assertEqual(dump["keys"], {"A": 1000})
        self.assert_stored(dump)

    def test_stopping_ends_listening(self):
        self.session.xdotool("key", "a")
        self.settled(expected_keypresses=1)
        last = self.counter.stop()
        self.assertFalse(last["listening"])
        self.assertEqual(totals(last), (1, 0, 0))


def _case_test(name):
    def test(self):
        self.run_case(CASES[name])
    return test


# One test per keyboard layout: each physical key of the block pressed once by keycode.
for _name in LAYOUT_CASES:
    setattr(ListenerTest, f"test_{_name}", _case_test(_name))

# A burst of clicks on each kind of desktop, each in a session of that kind.
for _name in CLICK_BURST_CASES:
    _test = _case_test(_name)
    _test.desktop = CASES[_name].desktop
    setattr(ListenerTest, f"test_{_name}", _test)


class FailureTest(unittest.TestCase):
    """Listening that cannot be set up: the two diagnostic lines, then the listener ends after
    5 s, and the listener's state says it does not listen."""

    def failed_listener(self, session, env=None):
        counter = CountingProcess(session, env=env)
        self.addCleanup(counter.close)
        started = time.monotonic()
        last = counter.wait_exit(60)
        elapsed = time.monotonic() - started
        self.assertEqual(counter.proc.returncode, 0)
        self.assertFalse(last["listening"])
        self.assertGreaterEqual(elapsed, 4.5)  # the listener sleeps 5 s before it ends
        return counter.stderr()

    def test_no_display(self):
        with XSession() as session:
            err = self.failed_listener(session, env={"DISPLAY": ":4999"})
        self.assertEqual(err, "[pressborne] global listener failed: KeyHookError(0)\n"
                              f"{FAILURE_HINT}\n")

    def test_display_without_record(self):
        with XSession(xvfb_args=["-extension", "RECORD"]) as session:
            err = self.failed_listener(session)
        # Xlib notes the missing extension itself before the listener's lines.
        self.assertTrue(err.endswith("[pressborne] global listener failed: KeyHookError(1)\n"
                                     f"{FAILURE_HINT}\n"), err)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    args, rest = parser.parse_known_args()
    DRIVER = args.driver
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
