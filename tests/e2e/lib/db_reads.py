"""Counts the program's read-only visits to its database file, seen from outside through
inotify on the data folder: every visit opens stats.db, and a visit that writes also creates
the rollback journal, so the reads are the opens less the journals."""

import ctypes
import os
import struct
import time
from pathlib import Path

IN_OPEN = 0x00000020
IN_CREATE = 0x00000100
IN_NONBLOCK = 0o4000
_HEADER = struct.Struct("iIII")  # wd, mask, cookie, len

_libc = ctypes.CDLL(None, use_errno=True)


class DbReads:
    def __init__(self, folder, name="stats.db"):
        self.name = name.encode()
        self.journal = name.encode() + b"-journal"
        self.opens = 0
        self.journals = 0
        self.fd = _libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, str(Path(folder)).encode(), IN_OPEN | IN_CREATE) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")

    def close(self):
        os.close(self.fd)

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at < len(data):
                _, mask, _, size = _HEADER.unpack_from(data, at)
                name = data[at + _HEADER.size:at + _HEADER.size + size].rstrip(b"\0")
                at += _HEADER.size + size
                if mask & IN_OPEN and name == self.name:
                    self.opens += 1
                elif mask & IN_CREATE and name == self.journal:
                    self.journals += 1

    def count(self):
        self._drain()
        return self.opens - self.journals

    def quiet_for(self, span, timeout):
        """Waits until no read has come for `span` seconds; False when that never happened
        within `timeout`."""
        end = time.monotonic() + timeout
        last, since = self.count(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.1)
            now = self.count()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= span:
                return True
        return False
