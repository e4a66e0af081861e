#!/usr/bin/env python3
"""Delivery delay of the input hook on a quiet display: from the moment an event is injected
with XTEST to the moment the hook hands it to its handler.

Starts a throwaway Xvfb, runs the input driver in --trace mode (the hook alone, printing each
event with its steady-clock time), injects clicks and key taps at random intervals through
libXtst (ctypes, so that no process start-up sits inside the measurement) and prints the
median, p90, p99 and maximum delay.

    bench/input_delay.py --driver build/tests/e2e/input/pb_input_driver [--samples 200]
"""

import argparse
import ctypes
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/e2e/lib"))
from xsession import XSession  # noqa: E402

KEYCODE_A = 38  # the A key of the default map


def xtest(display):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    for fake in (xtst.XTestFakeButtonEvent, xtst.XTestFakeKeyEvent):
        fake.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open {display}")
    return x11, xtst, dpy


def percentile(sorted_values, p):
    k = max(0, min(len(sorted_values) - 1, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[k]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--samples", type=int, default=200)
    args = parser.parse_args()

    with XSession() as session:
        trace = session.start([args.driver, "--trace"], name="trace",
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if trace.stdout.readline().strip() != b"listening":
            raise RuntimeError("the hook did not start listening")
        x11, xtst, dpy = xtest(session.display)
        delays_ms = {"button_press": [], "key_press": []}
        try:
            for i in range(args.samples):
                kind = "button_press" if i % 2 == 0 else "key_press"
                # A random gap puts each injection at a random point of the flush cycle.
                time.sleep(random.uniform(0.12, 0.3))
                injected = time.monotonic_ns()
                if kind == "button_press":
                    xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
                    xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
                else:
                    xtst.XTestFakeKeyEvent(dpy, KEYCODE_A, 1, 0)
                    xtst.XTestFakeKeyEvent(dpy, KEYCODE_A, 0, 0)
                x11.XFlush(dpy)
                while True:
                    line = trace.stdout.readline().decode().split()
                    if not line:
                        raise RuntimeError("the trace ended")
                    if line[0] == "event" and line[1] == kind:
                        delays_ms[kind].append((int(line[3]) - injected) / 1e6)
                        break
        finally:
            x11.XCloseDisplay(dpy)
            trace.stdin.close()
            trace.stdout.close()
            trace.wait(10)

    everything = sorted(delays_ms["button_press"] + delays_ms["key_press"])
    for name, values in (*delays_ms.items(), ("all", everything)):
        values = sorted(values)
        print(f"{name:13s} n={len(values):4d}  median {statistics.median(values):6.1f} ms  "
              f"p90 {percentile(values, 90):6.1f} ms  p99 {percentile(values, 99):6.1f} ms  "
              f"max {values[-1]:6.1f} ms")


if __name__ == "__main__":
    main()
