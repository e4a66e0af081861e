"""The stand-in statistics server (tests/server/stats_server.py) for end-to-end tests: started on
127.0.0.1 with a free port, controlled through its standard input, stopped by its PID. The end
of its standard input ends it too, so it never outlives a test process that died."""

import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

from xsession import wait_for

SERVER = Path(__file__).resolve().parents[2] / "server" / "stats_server.py"


class StatsServer:
    def __init__(self, port=0):
        self.port = port
        self.proc = None
        self._lock = threading.Lock()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        self.proc = subprocess.Popen([sys.executable, str(SERVER), "--port", str(self.port),
                                      "--stdin-control"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError(f"the statistics server did not start: {line!r}")
        self.port = int(line)
        return self

    def control(self, **command):
        with self._lock:
            self.proc.stdin.write(json.dumps(command) + "\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError(f"server control {command}: {answer}")
        return answer

    def route(self, method, path, **reply):
        self.control(op="route", method=method, path=path, reply=reply)

    def requests(self, method=None, target=None):
        return [r for r in self.control(op="requests")["requests"]
                if (method is None or r["method"] == method) and
                (target is None or r["target"] == target)]

    def wait_requests(self, method, target, count=1, timeout=30.0):
        """The recorded requests of that method and target once there are `count` of them."""
        return wait_for(lambda: (lambda rs: rs if len(rs) >= count else None)(
            self.requests(method, target)), timeout, 0.1) or self.requests(method, target)

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        for pipe in (self.proc.stdin, self.proc.stdout):
            with contextlib.suppress(OSError):
                pipe.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
