"""Real input injected with xdotool or straight through XTEST, and what a counting process must
make of it: the day's totals (key presses, clicks, words) and the per-key tally by key label. The
input listener's own test runs these against its small driver, the acceptance test against the
program itself."""

import ctypes
import time
from dataclasses import dataclass, field


@dataclass(frozen=True)
class InputCase:
    name: str
    inject: object              # callable(session): sends the input
    totals: tuple               # (keypresses, clicks, words)
    keys: dict = field(default_factory=dict)
    timeout: float = 60.0       # for the counts to arrive
    desktop: dict = field(default_factory=dict)  # XSession's options; none: a bare X server


def _typed_text(s):
    s.xdotool("type", "Hello world")
    s.xdotool("key", "Return", "KP_Enter", "Tab")


def _held_key(s):
    s.xdotool("keydown", "x")
    time.sleep(1.5)  # far beyond the server's first repeat (660 ms), then 25 repeats a second
    s.xdotool("keyup", "x")
    s.xdotool("key", "x")


def _buttons(s):
    for button in (1, 2, 3, 8, 9):
        s.xdotool("click", button)
    s.xdotool("click", "--repeat", 2, "--delay", 50, 1)  # a double click
    for button in (4, 5, 6, 7):  # the wheel, both directions and sideways
        s.xdotool("click", button)
    for x, y in ((10, 10), (600, 400), (1200, 900)):
        s.xdotool("mousemove", x, y)


def _keypad_and_unlabelled(s):
    # NumLock starts off: the keypad's 1 key is End. xdotool reaches KP_1 by switching NumLock
    # on with one press, and reaches F13 and é (not in the keymap) by mapping them onto a spare
    # keycode for the moment of the press: keycode 8, the first one without keysyms. F13 has a
    # code of its own (124); é has none, so it takes the one of that keycode, 256 + 8.
    s.xdotool("key", "KP_End")
    s.xdotool("key", "KP_1")
    s.xdotool("key", "F13")
    s.xdotool("type", "é")
    # xdotool holds the left Alt around the right one (both are the Alt modifier).
    s.xdotool("key", "Super_L", "Alt_R")


def _new_layout(s):
    # German layout: the key that is Y on a US keyboard is Z, and the other way round.
    s.run(["setxkbmap", "de"], check=True)
    s.xdotool("key", "z")


class XTest:
    """A connection of its own that presses and releases physical keys by keycode and mouse
    buttons, as the devices would: unlike xdotool's typing, nothing goes through a keysym or a
    borrowed keycode. Each call sends its events at once and waits until the server has them."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        for name in ("XTestFakeKeyEvent", "XTestFakeButtonEvent"):
            getattr(self.xtst, name).argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open {display}")

    def send(self, keys=(), buttons=()):
        """`keys` and `buttons`: (keycode or button, True for a press, False for a release)."""
        for keycode, press in keys:
            self.xtst.XTestFakeKeyEvent(self.dpy, keycode, press, 0)
        for button, press in buttons:
            self.xtst.XTestFakeButtonEvent(self.dpy, button, press, 0)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def _xtest_keys(s, events):
    """Presses (True) and releases (False) physical keys by keycode, all at once."""
    xtest = XTest(s.display)
    try:
        xtest.send(keys=events)
    finally:
        xtest.close()


def _xtest_buttons(s, events):
    xtest = XTest(s.display)
    try:
        xtest.send(buttons=events)
    finally:
        xtest.close()


# The keycodes of the alphanumeric block in the X server's (evdev) keyboard description, row by
# row: the key left of 1, the digit row with the two keys after it, the three letter rows with
# their punctuation keys, the key beside the left Shift (LSGT) among them.
_BLOCK_KEYCODES = [49, *range(10, 22), *range(24, 36), 51, *range(38, 49), 94, *range(52, 62)]

# The label of each key of _BLOCK_KEYCODES, in its order, on each layout. The digit row counts
# its digits by position everywhere; a letter is the layout's Latin letter; a key whose keysym
# has no code takes the US code of its position unless another key of the layout has that code
# already, and then the first punctuation code that no key of the layout has: de's sharp s
# (keycode 20) is beside the digits where the US minus is, but de has a minus key of its own, and
# no slash; ru's yu (keycode 60) is where the US period is, which ru has on the next key.
LAYOUT_LABELS = {
    "us": (["-layout", "us"],
           "BackQuote 1 2 3 4 5 6 7 8 9 0 Minus Equal Q W E R T Y U I O P LeftBracket "
           "RightBracket BackSlash A S D F G H J K L SemiColon Quote IntlBackslash Z X C V B N M "
           "Comma Dot Slash"),
    "fr": (["-layout", "fr"],
           "BackQuote 1 2 3 4 5 6 7 8 9 0 Minus Equal A Z E R T Y U I O P LeftBracket "
           "RightBracket BackSlash Q S D F G H J K L M Quote IntlBackslash W X C V B N Comma "
           "SemiColon Dot Slash"),
    "de": (["-layout", "de"],
           "BackQuote 1 2 3 4 5 6 7 8 9 0 Slash Equal Q W E R T Z U I O P LeftBracket "
           "RightBracket BackSlash A S D F G H J K L SemiColon Quote IntlBackslash Y X C V B N M "
           "Comma Dot Minus"),
    "ru": (["-layout", "ru"],
           "BackQuote 1 2 3 4 5 6 7 8 9 0 Minus Equal Q W E R T Y U I O P LeftBracket "
           "RightBracket BackSlash A S D F G H J K L SemiColon Quote Slash Z X C V B N M Comma "
           "IntlBackslash Dot"),
    "dvorak": (["-layout", "us", "-variant", "dvorak"],
               "BackQuote 1 2 3 4 5 6 7 8 9 0 LeftBracket RightBracket Quote Comma Dot P Y F G C "
               "R L Slash Equal BackSlash A O E U I D H T N S Minus IntlBackslash SemiColon Q J K "
               "X B M W V Z"),
}


def _layout_case(name, setxkbmap_args, labels):
    def inject(s):
        s.run(["setxkbmap", *setxkbmap_args], check=True)
        _xtest_keys(s, [(kc, press) for kc in _BLOCK_KEYCODES for press in (True, False)])
    labels = labels.split()
    assert len(labels) == len(_BLOCK_KEYCODES) == len(set(labels)), name
    return InputCase(f"layout_{name}", inject, (len(labels), 0, 0),
                     {label: 1 for label in labels})


def _rollover_by_position(s):
    # German ü (keycode 34) held while ö (47) is pressed: two keys coded by their positions,
    # each with a code of its own, so the second press is not taken for a repeat of the first.
    s.run(["setxkbmap", "-layout", "de"], check=True)
    _xtest_keys(s, [(34, True), (47, True), (47, False), (34, False)])


def _burst_at_once(s):
    # 2000 presses and releases of the A key (keycode 38) sent at once: the server records them
    # far faster than the counting (one database write per press) takes them.
    _xtest_keys(s, [(38, press) for _ in range(2000) for press in (True, False)])


def _clicks_at_once(s):
    # 2000 presses and releases of the left button sent at once, as an auto-clicker or a
    # replayed macro makes them.
    _xtest_buttons(s, [(1, press) for _ in range(2000) for press in (True, False)])


# The desktops a burst of clicks is tried on. With a window manager that takes the same clicks,
# the server still loses a few of a burst of 2000 for a recording client that falls behind.
CLICK_BURST_DESKTOPS = {
    "bare_server": {},
}


BURST_TEXT = "abcdefghi " * 200


def _burst(s):
    s.run(["xdotool", "type", "--delay", "1", BURST_TEXT], check=True, timeout=300)


_BURST_KEYS = {c.upper(): 200 for c in "abcdefghi"}
_BURST_KEYS["Space"] = 200

CASES = {c.name: c for c in (
    # xdotool types the capital with the left Shift held.
    InputCase("typed_text", _typed_text, (15, 0, 4),
              {"Shift": 1, "H": 1, "E": 1, "L": 3, "O": 2, "Space": 1, "W": 1, "R": 1, "D": 1,
               "Enter": 2, "Tab": 1}),
    InputCase("held_key", _held_key, (2, 0, 0), {"X": 2}),
    InputCase("buttons_count_wheel_and_motion_do_not", _buttons, (0, 7, 0), {}),
    InputCase("keypad_and_keys_without_a_label", _keypad_and_unlabelled, (8, 0, 0),
              {"End": 1, "NumLock": 1, "Kp1": 1, "Unknown(124)": 1, "Unknown(264)": 1, "Win": 1,
               "Alt": 2}),
    InputCase("new_keyboard_layout", _new_layout, (1, 0, 0), {"Z": 1}),
    InputCase("fast_burst", _burst, (2000, 0, 200), _BURST_KEYS, timeout=120),
    InputCase("burst_at_once", _burst_at_once, (2000, 0, 0), {"A": 2000}, timeout=120),
    InputCase("rollover_by_position", _rollover_by_position, (2, 0, 0),
              {"LeftBracket": 1, "SemiColon": 1}),
    *(_layout_case(name, args, labels) for name, (args, labels) in LAYOUT_LABELS.items()),
    *(InputCase(f"clicks_at_once_on_{name}", _clicks_at_once, (0, 2000, 0), timeout=120,
                desktop=desktop) for name, desktop in CLICK_BURST_DESKTOPS.items()),
)}

# Every physical key of the block pressed once on each layout.
LAYOUT_CASES = [name for name in CASES if name.startswith("layout_")]

# 2000 clicks at once on each kind of desktop.
CLICK_BURST_CASES = [name for name in CASES if name.startswith("clicks_at_once_")]
