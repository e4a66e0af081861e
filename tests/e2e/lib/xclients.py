"""The X server's own view of its clients, through the X-Resource extension: which connections a
process holds, and ending some of them from the server's side (XKillClient), as a crash of the
server's side of those connections would."""

import ctypes
import ctypes.util

_XRES_CLIENT_ID_PID_MASK = 2


class _Client(ctypes.Structure):
    _fields_ = [("resource_base", ctypes.c_ulong), ("resource_mask", ctypes.c_ulong)]


class _ClientIdSpec(ctypes.Structure):
    _fields_ = [("client", ctypes.c_ulong), ("mask", ctypes.c_uint)]


class _ClientIdValue(ctypes.Structure):
    _fields_ = [("spec", _ClientIdSpec), ("length", ctypes.c_long), ("value", ctypes.c_void_p)]


_libs = None


def _load():
    global _libs
    if _libs is None:
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xres = ctypes.CDLL(ctypes.util.find_library("XRes") or "libXRes.so.1")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XKillClient.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        xres.XResQueryClients.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.POINTER(_Client))]
        xres.XResQueryClientIds.argtypes = [
            ctypes.c_void_p, ctypes.c_long, ctypes.POINTER(_ClientIdSpec),
            ctypes.POINTER(ctypes.c_long), ctypes.POINTER(ctypes.POINTER(_ClientIdValue))]
        xres.XResClientIdsDestroy.argtypes = [ctypes.c_long, ctypes.POINTER(_ClientIdValue)]
        _libs = (x, xres)
    return _libs


def _pid_of(xres, dpy, base):
    spec = _ClientIdSpec(base, _XRES_CLIENT_ID_PID_MASK)
    count = ctypes.c_long()
    values = ctypes.POINTER(_ClientIdValue)()
    # Unlike XResQueryClients, this one answers Success (0) when it succeeds.
    if xres.XResQueryClientIds(dpy, 1, ctypes.byref(spec), ctypes.byref(count),
                               ctypes.byref(values)) != 0:
        return None
    try:
        for i in range(count.value):
            v = values[i]
            if v.spec.mask == _XRES_CLIENT_ID_PID_MASK and v.length == 4:
                return ctypes.cast(v.value, ctypes.POINTER(ctypes.c_uint32))[0]
        return None
    finally:
        xres.XResClientIdsDestroy(count, values)


def connections_of(display, pid):
    """(resource base, resource mask) of every connection that process `pid` holds."""
    x, xres = _load()
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        return []
    try:
        count = ctypes.c_int()
        clients = ctypes.POINTER(_Client)()
        if not xres.XResQueryClients(dpy, ctypes.byref(count), ctypes.byref(clients)):
            return []
        found = [(clients[i].resource_base, clients[i].resource_mask) for i in range(count.value)]
        x.XFree(clients)
        return [(base, mask) for base, mask in found if base and _pid_of(xres, dpy, base) == pid]
    finally:
        x.XCloseDisplay(dpy)


def kill_connections(display, resource_bases):
    """Has the server close the connections that own `resource_bases`. The requests go out
    together and the server carries them out one after the other before it reads anything from
    the process again: killed one by one, the process could end after the first (its other
    connections closing with it), and a later kill would fail with BadValue."""
    x, _ = _load()
    dpy = x.XOpenDisplay(display.encode())
    try:
        for base in resource_bases:
            x.XKillClient(dpy, base)
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)
