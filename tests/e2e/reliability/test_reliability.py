"""The real program under faults: killed while input streams in, its database locked by another
process, its database file deleted, replaced or emptied under it, a full disk. Real injected
input under Xvfb, the real database file, checked from outside with SQLite."""

import datetime
import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import unittest
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import Program, day_keys, day_totals, db_path, setting  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

# Generous: the machine may be loaded, and the program may run under a sanitizer.
START_TIMEOUT = 40


def today():
    return datetime.date.today().isoformat()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def text_of(length, seed):
    """Lower-case words and single blanks: one counted press per character, a word per blank."""
    rng = random.Random(seed)
    out = []
    while len(out) < length:
        out.extend(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 7)))
        out.append(" ")
    return "".join(out[:length])


def labels(text):
    """The per-key tally of typed lower-case letters and blanks."""
    return Counter("Space" if ch == " " else ch.upper() for ch in text)


def totals(db):
    return day_totals(db, today()) or (0, 0, 0)


def tables(db):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        return sorted(r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table'"))
    finally:
        con.close()


def fill(filler):
    """Takes every free block of the file system that holds `filler`."""
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\0" * 4096):
            pass
    except OSError:
        pass  # no space left
    finally:
        os.close(fd)


def report(line):
    """A measured figure, for whoever reads the test's output."""
    print(f"[ measured ] {line}", flush=True)


class ReliabilityTest(unittest.TestCase):
    def setUp(self):
        self.s = XSession(window_manager=True, tray=True).__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.db = db_path(self.s)
        # Keeps the leaderboard and update exchanges on this machine: nothing listens there.
        self.db.parent.mkdir(parents=True, exist_ok=True)
        (self.db.parent / "config.json").write_text(
            '{"api_base_url":"http://127.0.0.1:%d","api_token":"t"}' % unused_port())

    def start(self, name="pressborne"):
        p = Program(self.s, name=name).start()
        self.addCleanup(self.assert_stopped, p)
        self.assertTrue(p.wait_docked(START_TIMEOUT), "tray icon did not dock\n" + p.log())
        p.remember_tree()
        return p

    def assert_stopped(self, program):
        self.assertEqual(program.stop(), [], "processes left behind")

    def assert_alive(self, program):
        self.assertIsNone(program.proc.poll(), "the program ended\n" + program.log())

    def listening(self, program):
        """Presses one key until the program has counted it; returns the stored totals then."""
        before = totals(self.db)
        for _ in range(10):
            self.s.xdotool("key", "x")
            if wait_for(lambda: totals(self.db)[0] > before[0], 3):
                return totals(self.db)
        self.fail("the program counts no input\n" + program.log())

    def type_exactly(self, text, base, delay=20):
        """Types `text` and waits until the stored row holds `base` plus exactly its presses."""
        self.s.xdotool("type", "--delay", delay, text)
        want = (base[0] + len(text), base[1], base[2] + text.count(" "))
        wait_for(lambda: totals(self.db)[0] >= want[0], 30)
        time.sleep(0.5)  # a count beyond the expected one would show by now
        self.assertEqual(totals(self.db), want)
        return want

    def test_killed_while_input_streams_in_keeps_a_consistent_row_and_continues_from_it(self):
        p = self.start()
        base = self.listening(p)
        # Far more than is counted before the kill: xdotool is still typing then.
        text = text_of(20000, seed=8)
        typist = self.s.start(["xdotool", "type", "--delay", "1", text], name="typist")

        wait_for(lambda: totals(self.db)[0] >= base[0] + 300, 60, 0.01)
        p.remember_tree()
        self.assertIsNone(typist.poll(), "the typing ended before the kill")
        os.kill(p.pid, signal.SIGKILL)
        self.assertEqual(p.wait_exit(10), -signal.SIGKILL)
        self.assertEqual(p.stop(), [], "helpers outlived the killed program")
        self.s.stop(typist)
        # A key whose release the stopped xdotool never sent would repeat into the next start.
        self.s.xdotool("keyup", *"abcdefghijklmnopqrstuvwxyz", "space")

        hot_journal = Path(str(self.db) + "-journal").exists()
        con = sqlite3.connect(self.db, timeout=5)  # read-write: rolls a hot journal back
        try:
            self.assertEqual(con.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
        finally:
            con.close()

        stored = totals(self.db)
        counted = stored[0] - base[0]
        report(f"kill: {counted} presses stored, hot journal left: {hot_journal}")
        self.assertGreaterEqual(counted, 300)
        self.assertLessEqual(counted, len(text))
        # The row is the totals after one counted event: exactly the words of that prefix.
        self.assertEqual(stored, (base[0] + counted, base[1], base[2] + text[:counted].count(" ")))
        # Per-key rows are written every tenth tick, so they may lag behind, never run ahead.
        self.assertLessEqual(sum(day_keys(self.db, today()).values()), stored[0])

        again = self.start("again")
        resumed = self.listening(again)
        self.assertEqual(resumed, (stored[0] + 1, stored[1], stored[2]), "the next start lost the row")
        self.type_exactly(text_of(60, seed=9), resumed)
        self.assert_alive(again)

    def test_a_write_lock_held_by_another_process_delays_the_row_and_the_totals_end_exact(self):
        p = self.start()
        base = self.listening(p)
        locker = self.s.start(
            [sys.executable, "-c",
             "import sqlite3, sys, time\n"
             "con = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "con.execute('BEGIN IMMEDIATE')\n"
             "print('locked', flush=True)\n"
             "time.sleep(6)\n"
             "con.execute('COMMIT')\n"
             "print('released', flush=True)\n",
             str(self.db)],
            name="locker", stdout=subprocess.PIPE)
        self.assertEqual(locker.stdout.readline(), b"locked\n")
        locked_at = time.monotonic()
        self.s.xdotool("type", "--delay", "50", "abcde")
        typed_at = time.monotonic()

        time.sleep(max(0.0, locked_at + 3 - time.monotonic()))
        self.assertEqual(totals(self.db), base, "a write got past the other process's lock")
        self.assert_alive(p)

        self.assertEqual(locker.stdout.readline(), b"released\n")
        released_at = time.monotonic()
        self.assertEqual(locker.wait(10), 0)
        locker.stdout.close()
        changed = wait_for(lambda: totals(self.db)[0] > base[0], 30, 0.01)
        changed_at = time.monotonic()
        self.assertTrue(changed, "no write after the lock was released\n" + p.log())
        report(f"lock: first row write {changed_at - typed_at:.2f} s after the typing, "
               f"{changed_at - released_at:.2f} s after the release (lock held "
               f"{released_at - locked_at:.2f} s)")

        # Writes dropped under the lock are made good by the next counted events.
        after = (base[0] + 5, base[1], base[2])
        self.assertTrue(wait_for(lambda: totals(self.db) == after, 15),
                        f"{totals(self.db)} != {after}")
        self.type_exactly("fg h", after)
        self.assert_alive(p)

    def store_lines(self, program):
        return [line for line in program.log().splitlines() if line.startswith("[store] ")]

    def small_data_disk(self):
        """The data folder on a tmpfs of 512 KiB of its own; the config file moves with it."""
        data = self.db.parent
        config = (data / "config.json").read_bytes()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0755", "tmpfs",
                                  str(data)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a small tmpfs cannot be mounted here, and a full disk needs one: "
                          + (mounted.stderr.strip() or f"mount ended with {mounted.returncode}"))
        self.addCleanup(subprocess.run, ["umount", "-l", str(data)], check=True)
        (data / "config.json").write_bytes(config)
        return data

    def test_a_database_file_lost_while_running_gets_the_whole_day_back(self):
        p = self.start()
        base = self.listening(p)
        counted = Counter({"X": base[0]})  # the presses that made the program count

        def delete():
            for name in ("stats.db", "stats.db-journal"):
                (self.db.parent / name).unlink(missing_ok=True)

        def replace_by_folder():
            delete()
            self.db.mkdir()

        faults = [
            # name, the fault, typed while it stands, its end
            ("deleted", delete, "", None),
            ("replaced by a folder and removed again", replace_by_folder, "ab c", self.db.rmdir),
            ("truncated to 0 bytes", lambda: os.truncate(self.db, 0), "", None),
        ]
        want = base
        for name, fault, meanwhile, mend in faults:
            with self.subTest(name):
                fault()
                if meanwhile:
                    self.s.xdotool("type", "--delay", "40", meanwhile)
                    time.sleep(1)
                    self.assertTrue(self.db.is_dir())
                    mend()
                text = meanwhile + "de fg"
                self.s.xdotool("type", "--delay", "40", "de fg")
                want = (want[0] + len(text), want[1], want[2] + text.count(" "))
                counted.update(labels(text))
                self.assertTrue(wait_for(lambda: totals(self.db) == want, 15),
                                f"{totals(self.db)} != {want}\n" + p.log())
                self.assertEqual(tables(self.db), ["daily_keys", "daily_stats", "settings"])
                # The recovery writes the map counted so far; later presses follow with the tick.
                self.assertTrue(wait_for(lambda: day_keys(self.db, today()) == counted, 15),
                                f"{day_keys(self.db, today())} != {dict(counted)}")
                self.assert_alive(p)

        lines = self.store_lines(p)
        self.assertEqual(len(lines), 6, lines)
        self.assertEqual(lines[1::2], ["[store] writes succeeding again"] * 3, lines)
        for line in lines[0::2]:
            self.assertTrue(line.startswith("[store] writes failing: "), lines)
        self.assertEqual(lines[2], "[store] writes failing: unable to open database file")

        p.choose_menu_item(1)
        self.assertEqual(p.wait_exit(15), 0, "quit did not end with status 0\n" + p.log())
        # The clicks on the tray and its menu count as well.
        stored = totals(self.db)
        self.assertEqual((stored[0], stored[2]), (want[0], want[2]))

        again = self.start("again")
        # The settings went with the file: the next start makes a new device id.
        self.assertEqual(len(setting(self.db, "device_id") or ""), 36)
        resumed = self.listening(again)
        self.assertEqual(resumed, (stored[0] + 1, stored[1], stored[2]),
                         "the next start lost the day")
        self.assertEqual(self.store_lines(again), [])
        self.assert_alive(again)

    def test_a_full_disk_drops_no_count_and_says_so_once(self):
        data = self.small_data_disk()
        p = self.start()
        base = self.listening(p)
        filler = data / "filler"
        fill(filler)
        self.assertEqual(subprocess.run(["df", "--output=avail", str(data)], capture_output=True,
                                        text=True).stdout.split()[-1], "0")

        text = "full disk " * 3
        self.s.xdotool("type", "--delay", "40", text)
        time.sleep(12)  # past a tenth tick: the per-key write fails too
        self.assertEqual(totals(self.db), base, "a write got through the full disk")
        self.assert_alive(p)
        self.assertEqual(self.store_lines(p),
                         ["[store] writes failing: database or disk is full"])

        filler.unlink()
        self.s.xdotool("key", "Return")
        want = (base[0] + len(text) + 1, base[1], base[2] + text.count(" ") + 1)
        self.assertTrue(wait_for(lambda: totals(self.db) == want, 15),
                        f"{totals(self.db)} != {want}\n" + p.log())
        counted = Counter({"X": base[0], "Enter": 1}) + labels(text)
        self.assertTrue(wait_for(lambda: day_keys(self.db, today()) == counted, 15),
                        f"{day_keys(self.db, today())} != {dict(counted)}")
        self.assertEqual(self.store_lines(p),
                         ["[store] writes failing: database or disk is full",
                          "[store] writes succeeding again"])
        self.assert_alive(p)

    def test_a_row_that_could_not_be_written_reaches_the_file_by_the_end_without_more_input(self):
        data = self.small_data_disk()
        filler = data / "filler"

        def remount(mode):
            subprocess.run(["mount", "-o", f"remount,{mode}", str(data)], check=True)

        def chattr(flag):
            subprocess.run(["chattr", flag, str(self.db)], check=True)

        faults = [
            # name, the fault, its end
            ("full disk", lambda: fill(filler), filler.unlink),
            ("read-only file system", lambda: remount("ro"), lambda: remount("rw")),
            ("immutable file", lambda: chattr("+i"), lambda: chattr("-i")),
        ]
        for name, fault, end in faults:
            with self.subTest(name):
                p = self.start(name.replace(" ", "-"))
                base = self.listening(p)
                self.type_exactly("abcdefghij" * 2, base)
                stored = totals(self.db)
                fault()
                text = "klmnopqrst" * 5
                self.s.xdotool("type", "--delay", "20", text)
                self.assertTrue(wait_for(lambda: "[store] writes failing: " in p.log(), 15),
                                p.log())
                self.assertEqual(totals(self.db), stored, "a write got through the fault")
                # What the program counted meanwhile shows in its tooltip; the end of the fault
                # and of the program then follow with no input in between.
                end()
                os.kill(p.pid, signal.SIGTERM)
                self.assertEqual(p.wait_exit(15), 0, p.log())
                want = (stored[0] + len(text), stored[1], stored[2])
                report(f"{name}: {totals(self.db)[0] - stored[0]} of {len(text)} keys typed "
                       "during the fault stored")
                self.assertEqual(totals(self.db), want, p.log())
                self.assertEqual(sum(day_keys(self.db, today()).values()), want[0])
                self.assertEqual(self.store_lines(p)[-1], "[store] writes succeeding again")

    def test_bytes_over_the_database_are_kept_aside_and_counting_goes_on_in_a_new_file(self):
        p = self.start()
        base = self.listening(p)
        garbage = bytes((i * 7919) % 251 for i in range(16384))
        folder = self.db.parent

        def write_over():
            with open(self.db, "r+b") as f:
                f.write(garbage)

        def rename_over():
            other = folder / "incoming"
            other.write_bytes(garbage)
            os.replace(other, self.db)

        want = base
        kept = []
        for name, spoil in [("written over", write_over), ("renamed over", rename_over)]:
            with self.subTest(name):
                before = set(folder.glob("stats.db.unreadable-*"))
                spoil()
                text = "hij klm"
                self.s.xdotool("type", "--delay", "40", text)
                want = (want[0] + len(text), want[1], want[2] + text.count(" "))
                self.assertTrue(wait_for(lambda: totals(self.db) == want, 15),
                                f"{totals(self.db)} != {want}\n" + p.log())
                aside = set(folder.glob("stats.db.unreadable-*")) - before
                self.assertEqual(len(aside), 1, sorted(folder.iterdir()))
                aside = aside.pop()
                self.assertEqual(aside.read_bytes()[:len(garbage)], garbage)
                kept.append(aside)
                self.assertIn(f"kept as {aside}, counting goes on in a new {self.db}", p.log())
                self.assert_alive(p)

        p.choose_menu_item(1)
        self.assertEqual(p.wait_exit(15), 0, "quit did not end with status 0\n" + p.log())
        self.assertEqual([k.exists() for k in kept], [True, True])
        again = self.start("again")
        self.assertEqual(self.store_lines(again), [])
        stored = totals(self.db)
        self.assertEqual(self.listening(again), (stored[0] + 1, stored[1], stored[2]))

    def test_presses_still_coming_in_at_the_exit_reach_the_per_key_rows(self):
        cases = [
            # name, presses, the program stopped while they are sent
            ("a backlog", 200, True),
            ("a hand's pace", 40, False),
        ]
        for name, count, backlog in cases:
            with self.subTest(name):
                p = self.start(name.replace(" ", "-").replace("'", ""))
                base = self.listening(p)
                text = ("qwerty " * count)[:count]
                if backlog:
                    os.kill(p.pid, signal.SIGSTOP)
                    self.s.xdotool("type", "--delay", "1", text)
                    os.kill(p.pid, signal.SIGCONT)
                else:
                    self.s.xdotool("type", "--delay", "100", text)
                os.kill(p.pid, signal.SIGTERM)
                self.assertEqual(p.wait_exit(15), 0, p.log())
                stored = totals(self.db)[0] - base[0]
                in_keys = sum(day_keys(self.db, today()).values()) - base[0]
                report(f"{name}: {count} presses sent up to the exit, {stored} in the day row, "
                       f"{in_keys} in the per-key rows")
                self.assertEqual(in_keys, stored, "the per-key rows miss presses of the day row")
                self.assertEqual(stored, count)


if __name__ == "__main__":
    unittest.main()
