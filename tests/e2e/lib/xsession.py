"""A throwaway X11 desktop for end-to-end tests: Xvfb on a free display, optionally openbox
and a trayer system tray, a temporary HOME with XDG folders, and the session bus pointed at
an unused path so that no bus helpers are started (or, on request, a session bus of its own). Every process started here is stopped by
its PID when the session ends."""

import contextlib
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls `predicate` until it returns a true value or `timeout` seconds pass."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(interval)


NO_BUS = "unix:path=/nonexistent/pressborne-test-bus"


def _read_line(fd, timeout, what):
    """Reads the first line a starting server writes to `fd` (its display or address), and
    closes `fd`."""
    text = b""
    try:
        end = time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError(f"{what} did not come up")
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError(f"{what} ended before it came up")
            text += chunk
    finally:
        os.close(fd)
    return text.decode().strip()


_xlib = None


def selection_owner(display, selection):
    """Asks the X server which window owns `selection`; 0 when none does or the display is gone."""
    global _xlib
    if _xlib is None:
        _xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        _xlib.XOpenDisplay.restype = ctypes.c_void_p
        _xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        _xlib.XInternAtom.restype = ctypes.c_ulong
        _xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        _xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        _xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        _xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = _xlib.XOpenDisplay(display.encode())
    if not dpy:
        return 0
    try:
        return _xlib.XGetSelectionOwner(dpy, _xlib.XInternAtom(dpy, selection.encode(), 0))
    finally:
        _xlib.XCloseDisplay(dpy)


class XSession:
    def __init__(self, window_manager=False, tray=False, screen="1280x1024x24", xvfb_args=()):
        self.window_manager = window_manager
        self.xvfb_args = list(xvfb_args)
        self.tray = tray
        self.tray_proc = None
        self.bus_proc = None
        self.bus_address = None
        self.screen = screen
        self.procs = []
        self.xvfb_proc = None
        self.home = None
        self.display = None
        self.env = None

    def __enter__(self):
        self.home = Path(tempfile.mkdtemp(prefix="pb-e2e-"))
        for sub in (".local/share", ".config", "runtime"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(self.home / "runtime", 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update(
            HOME=str(self.home),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_RUNTIME_DIR=str(self.home / "runtime"),
            DBUS_SESSION_BUS_ADDRESS=NO_BUS,
            NO_AT_BRIDGE="1",
        )
        self.env = env
        try:
            self._start_desktop()
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_desktop(self):
        self.display = self._start_xvfb()
        self.env["DISPLAY"] = self.display
        if not self._xdpyinfo():
            raise RuntimeError(f"Xvfb did not answer on {self.display}")
        if self.window_manager:
            # A window mapped while openbox is still starting can stay unmanaged and
            # unmapped (trayer's panel then never gives an icon a size), so the session goes
            # on only once openbox runs the command it runs when it has started.
            ready = self.home / "openbox.ready"
            ready.unlink(missing_ok=True)
            self.start(["openbox", "--sm-disable", "--startup", f"touch {ready}"], name="openbox")
            if not wait_for(ready.exists, 10):
                raise RuntimeError("openbox did not start:\n" + self.log_of("openbox"))
        if self.tray:
            self.start_tray()

    def kill_display(self):
        """Ends the X server at once, as a crash or a logout would; every client loses it."""
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.xvfb_proc.pid, signal.SIGKILL)
        self.xvfb_proc.wait(10)

    def restart_display(self):
        """A new desktop in the same HOME after the old X server has gone: what a user has at
        the next login. The clients of the old one are stopped first."""
        for proc in self.procs:
            if proc.poll() is None and proc.args[0] in ("openbox", "trayer", "Xvfb"):
                self.stop(proc)
        self._start_desktop()

    def start_tray(self, timeout=15.0):
        """Starts trayer and waits until it owns the system tray selection and its panel is on
        screen: a test that went on before that would blame the program for an icon that had no
        tray to dock in, or one that never gives it a size."""
        self.tray = True
        self.tray_proc = self.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--SetDockType", "true", "--expand", "true"], name="trayer")
        if not wait_for(lambda: self.tray_alive() and self.tray_owner()
                        and self.tray_panel_viewable(), timeout, 0.05):
            raise RuntimeError("trayer did not come up:\n" + self.log_of("trayer")
                               + self.run(["xwininfo", "-root", "-tree"]).stdout)

    def start_session_bus(self, timeout=10.0):
        """Starts a D-Bus session bus of this session's own and points the session's
        environment at it (in place of the unused path); returns its address. It is stopped by
        its PID with the session, and the services it started for its clients with it."""
        read_end, write_end = os.pipe()
        try:
            self.bus_proc = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        f"--print-address={write_end}"],
                                       name="dbus-daemon", pass_fds=(write_end,))
        finally:
            os.close(write_end)
        self.bus_address = _read_line(read_end, timeout, "dbus-daemon")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return self.bus_address

    def stop_session_bus(self):
        self.stop(self.bus_proc)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = NO_BUS

    def tray_panel_viewable(self):
        tree = self.run(["xwininfo", "-root", "-tree"]).stdout
        for line in tree.splitlines():
            if '"panel": ("panel" "trayer")' in line:
                info = self.run(["xwininfo", "-id", line.split()[0]]).stdout
                return "IsViewable" in info
        return False

    def tray_alive(self):
        return self.tray_proc is not None and self.tray_proc.poll() is None

    def log_of(self, name):
        """What the process started here under `name` has written so far."""
        try:
            return (self.home / f"{name}.log").read_text(errors="replace")
        except OSError:
            return ""

    def tray_owner(self):
        """The window that owns the screen's system tray selection, or 0."""
        return selection_owner(self.display, "_NET_SYSTEM_TRAY_S0")

    def _start_xvfb(self, timeout=10.0):
        """Starts Xvfb on a display number that it picks itself and returns ":<n>" once it
        accepts connections. Picking a number here and handing it over would race with other
        sessions starting at the same time: the loser's Xvfb ends at once, and its tests would
        go on against the winner's desktop."""
        read_end, write_end = os.pipe()
        try:
            self.xvfb_proc = self.start(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", *self.xvfb_args], name="xvfb", pass_fds=(write_end,))
        finally:
            os.close(write_end)
        return f":{int(_read_line(read_end, timeout, 'Xvfb'))}"

    def _xdpyinfo(self):
        return subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def start(self, argv, name=None, env=None, **kwargs):
        """Starts a process in this session; it is stopped when the session ends."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        log_file = None
        if "stdout" not in kwargs:
            log_file = open(self.home / f"{name or Path(argv[0]).name}.log", "ab")
            kwargs["stdout"] = log_file
        kwargs.setdefault("stderr", subprocess.STDOUT)
        try:
            proc = subprocess.Popen(argv, env=full_env, start_new_session=True, **kwargs)
        finally:
            if log_file:
                log_file.close()  # the child has its own copy
        self.procs.append(proc)
        return proc

    def run(self, argv, check=False, timeout=30, env=None):
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        return subprocess.run(argv, env=full_env, capture_output=True, text=True, check=check, timeout=timeout)

    def xdotool(self, *args):
        return self.run(["xdotool", *[str(a) for a in args]], check=True)

    def stop(self, proc, timeout=5.0):
        """Stops one process started here, and the processes of its group, by PID."""
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout)
        else:
            # The leader has ended; children it left in its group still go.
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(proc.pid, signal.SIGKILL)

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            self.stop(proc)
        self.procs.clear()
        if self.home and not os.environ.get("PB_KEEP_E2E_HOME"):
            shutil.rmtree(self.home, ignore_errors=True)
        return False
