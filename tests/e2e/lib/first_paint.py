"""Time from a left click on the tray icon to the panel's page painted on the screen, read
straight from the X server: the click goes in through XTEST, then the panel's window is looked
for among the window manager's clients and one pixel of its logo tile is read until it shows
the tile's violet. Also gives the time to the window's appearance, so that a blank window shows
up as the gap between the two."""

import ctypes
import time

PANEL_TITLE = "Pressborne \u2014 24h stats"
LOGO = (18, 18)  # a point inside the logo tile, in the panel window's own coordinates
ZPIXMAP = 2


def violet(r, g, b):
    return r > 90 and g < 130 and b > 200


class _Probe:
    def __init__(self, display):
        x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        x11.XOpenDisplay.restype = vp
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ul
        x11.XDefaultRootWindow.argtypes = [vp]
        x11.XInternAtom.restype = ul
        x11.XInternAtom.argtypes = [vp, ctypes.c_char_p, i]
        x11.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, i, ul,
                                           ctypes.POINTER(ul), ctypes.POINTER(i),
                                           ctypes.POINTER(ul), ctypes.POINTER(ul),
                                           ctypes.POINTER(ctypes.c_void_p)]
        x11.XFree.argtypes = [vp]
        x11.XFetchName.argtypes = [vp, ul, ctypes.POINTER(ctypes.c_char_p)]
        x11.XGetImage.restype = vp
        x11.XGetImage.argtypes = [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ul, i]
        x11.XSync.argtypes = [vp, i]
        x11.XCloseDisplay.argtypes = [vp]
        x11.XQueryTree.argtypes = [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                   ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
        self.xtst.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
        self.xtst.XTestFakeButtonEvent.argtypes = [vp, ctypes.c_uint, i, ul]
        # A window that goes away between two requests must not end the measurement.
        self._handler = ctypes.CFUNCTYPE(i, vp, vp)(lambda d, e: 0)
        x11.XSetErrorHandler(self._handler)
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.net_name = x11.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def _children(self, w):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.dpy, w, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[k] for k in range(n.value)]
        if kids:
            self.x11.XFree(kids)
        return out

    def _title(self, w):
        name = ctypes.c_char_p()
        if self.x11.XFetchName(self.dpy, w, ctypes.byref(name)) and name.value is not None:
            text = name.value.decode("utf-8", "replace")
            self.x11.XFree(name)
            return text
        kind, fmt, count, rest = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.dpy, w, self.net_name, 0, 256, 0, 0,
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                       ctypes.byref(rest), ctypes.byref(data)) == 0 and data:
            text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
            self.x11.XFree(data)
            return text
        return None

    def panel(self):
        # Openbox puts each client in a frame of its own: the panel is a grandchild of the root.
        for frame in self._children(self.root):
            for w in [frame, *self._children(frame)]:
                if self._title(w) == PANEL_TITLE:
                    return w
        return None

    def pixel(self, w, x, y):
        img = self.x11.XGetImage(self.dpy, w, x, y, 1, 1, ~0 & 0xFFFFFFFF, ZPIXMAP)
        if not img:
            return None
        data = ctypes.c_void_p.from_address(img + 16).value  # XImage.data
        b, g, r = ctypes.string_at(data, 3)
        self.x11.XFree(data)
        self.x11.XFree(img)
        return r, g, b

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.3)  # the icon sees the pointer arrive before the press, as with a hand
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)


def click_to_paint(display, icon, timeout=10.0, seen=None):
    """Clicks the tray icon at `icon` (x, y, w, h) and returns (seconds to the panel's window,
    seconds to its page painted); None for what never came. Every colour read at the logo's
    point before the page was there is added to the list `seen`, when given."""
    probe = _Probe(display)
    try:
        x, y, w, h = icon
        probe.click(x + w // 2, y + h // 2)
        start = time.monotonic()
        window = appeared = None
        while time.monotonic() - start < timeout:
            if window is None:
                window = probe.panel()
                if window is None:
                    continue
                appeared = time.monotonic() - start
            px = probe.pixel(window, *LOGO)
            if px and violet(*px):
                return appeared, time.monotonic() - start
            if px and seen is not None:
                seen.append(px)
            time.sleep(0.001)
        return appeared, None
    finally:
        probe.close()
