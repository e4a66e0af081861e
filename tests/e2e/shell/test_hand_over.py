"""The single-instance socket under connections that never say anything: the real program under
Xvfb with openbox and trayer, a tray click while such connections keep coming, and a real second
start among them."""

import json
import select
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))

from program import Program, binary  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402


def say(text):
    sys.stderr.write(text.rstrip("\n") + "\n")
    sys.stderr.flush()


class SilentPeers:
    """`count` connections to the socket that never send anything and are never closed from
    this side; notes when the program drops each one (closes its end: it holds nothing more)."""

    def __init__(self, path, count=20):
        self.peers = []
        for _ in range(count):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(str(path))
            self.peers.append(peer)
        self.dropped = {}
        self.watcher = threading.Thread(target=self._watch, daemon=True)
        self.watcher.start()

    def _watch(self):
        end = time.monotonic() + 60
        while len(self.dropped) < len(self.peers) and time.monotonic() < end:
            waiting = [p for p in self.peers if p.fileno() not in self.dropped]
            for peer in select.select(waiting, [], [], 0.5)[0]:
                try:
                    closed = not peer.recv(1)  # the program closed its end
                except OSError:
                    closed = True
                if closed:
                    self.dropped[peer.fileno()] = time.monotonic()

    def all_dropped(self):
        return len(self.dropped) == len(self.peers)

    def close(self):
        for peer in self.peers:
            peer.close()


class HandOverTest(unittest.TestCase):
    def test_silent_connections_never_hold_the_main_loop_up(self):
        s = XSession(window_manager=True, tray=True)
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        p = Program(s).start()
        self.addCleanup(lambda: self.assertEqual(p.stop(), [], "processes left behind"))
        self.assertTrue(p.wait_docked(20), "tray icon did not dock\n" + p.log())

        # Silent connections first, then one that says what a later start says.
        path = s.home / "runtime/com.pressborne.app.sock"
        peers = SilentPeers(path)
        self.addCleanup(peers.close)
        talker = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(talker.close)
        talker.connect(str(path))
        talker.sendall(json.dumps({"args": ["pressborne", "--x"], "cwd": "/"}).encode())
        talker.shutdown(socket.SHUT_WR)

        # The message is taken while every silent connection before it still waits for its time
        # to run out: none of them holds the others up. Taken one after another, every silent
        # one would be dropped before it.
        talker.settimeout(30)
        self.assertEqual(talker.recv(1), b"", "the program kept the message's connection")
        taken = time.monotonic()
        self.assertTrue(wait_for(peers.all_dropped, 30), f"{len(peers.dropped)} dropped")
        before = sum(1 for at in peers.dropped.values() if at < taken)
        say(f"[hand-over] {before} silent connections were dropped before the message was taken")
        self.assertEqual(before, 0, "the connections were served one after another")

        # A tray click among silent connections is answered too.
        peers = SilentPeers(path)
        self.addCleanup(peers.close)
        clicked = time.monotonic()
        p.click_tray(1)
        shown = p.wait_panel(True, 20)
        say(f"[hand-over] {len(peers.peers)} silent connections: the tray click showed the "
            f"panel after {time.monotonic() - clicked:.2f} s (0.3 s of it the pointer's wait)")
        self.assertTrue(shown, "the tray click was not handled")

        # A real second start still hands its command line over and ends.
        second = Program(s, name="second", argv=[str(binary()), "--ignored"], cwd="/").start()
        self.assertEqual(second.wait_exit(20), 0, "the second start did not end with 0\n"
                         + second.log())
        self.assertIsNone(p.proc.poll(), "the program ended\n" + p.log())
        self.assertTrue(p.panel_shown(), "the second start changed the panel")


if __name__ == "__main__":
    unittest.main()
