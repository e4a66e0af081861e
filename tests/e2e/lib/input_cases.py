"""Real input injected with xdotool (XTEST) and what a counting process must make of it: the day's
totals (key presses, clicks, words) and the per-key tally by key label. The input listener's own
test runs these against its small driver, the acceptance test against the program itself."""

import time
from dataclasses import dataclass, field


@dataclass(frozen=True)
class InputCase:
    name: str
    inject: object              # callable(session): sends the input
    totals: tuple               # (keypresses, clicks, words)
    keys: dict = field(default_factory=dict)
    timeout: float = 60.0       # for the counts to arrive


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
)}
