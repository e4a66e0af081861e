"""Both clocks of the processes started with `env`, the wall clock and the monotonic one, moved on
by an offset kept in a file that libfaketime reads again every second: moved forward, a long
wait has passed for the program at once, without any setting of its own."""

import os
from pathlib import Path

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def available():
    return os.path.exists(LIBFAKETIME)


class MovedClock:
    def __init__(self, home):
        self.file = Path(home) / "faketime.rc"
        self.file.write_text("+0\n")

    def move_on(self, seconds):
        self.file.write_text(f"+{seconds}\n")

    @property
    def env(self):
        # A sanitizer build wants its runtime first among the libraries; libfaketime only wraps
        # clock calls, so the order does not matter here.
        asan = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
        return {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": str(self.file),
                "FAKETIME_CACHE_DURATION": "1", "ASAN_OPTIONS": asan}
