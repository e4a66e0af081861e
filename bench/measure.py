#!/usr/bin/env python3
"""Measures the program in one run and prints one table, measured value beside target:

  - the input path: save_day against the bare SQLite write cycle (ratio of medians);
  - counted events per second that the real program sustains, with nothing lost;
  - the input hook's delivery delay on a quiet display;
  - idle CPU of the whole process tree over 60 s with the panel hidden, and the X server's CPU
    over the same time beyond what it uses without the program;
  - PSS of the whole process tree hidden and never shown, shown, and hidden once the panel's page
    was let go; time to the tray icon docked; from a tray click to the page painted on the
    screen at the first show, soon after a hide, and once the page was let go.

It needs a quiet machine, so it is not part of the test suite. Build first (./scripts/test or
cmake --build --preset default), then:

    python3 bench/measure.py [--build build] [--out bench/results.txt]
"""

import argparse
import ctypes
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/e2e/lib"))

import program as pg  # noqa: E402
sys.path.insert(0, str(ROOT / "bench"))
import input_delay  # noqa: E402
import startup_memory  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

KEYCODE_A = 38  # the A key of the default map
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def run(argv, timeout=900):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed:\n{done.stdout}\n{done.stderr}")
    return done.stdout


def input_path_ratio(build, runs=3):
    """Each run of the store benchmark interleaves the two writes; the disk's fsync time still
    moves the ratio by about a tenth between runs, so the median of a few runs is reported."""
    found = []
    for _ in range(runs):
        out = run([str(build / "bench/store_bench")])
        m = re.search(r"save_day median ([\d.]+) us, SQLite floor median ([\d.]+) us, "
                      r"ratio ([\d.]+)", out)
        if not m:
            raise RuntimeError(f"no ratio in the store benchmark's output:\n{out}")
        found.append((float(m.group(3)), m.group(1), m.group(2)))
    found.sort()
    ratio, ours, floor = found[len(found) // 2]
    return ratio, (f"median of {runs} runs ({', '.join(f'{r:.3f}' for r, _, _ in found)}); "
                   f"save_day {ours} us, floor {floor} us")


def delivery_delay(build):
    out = run([sys.executable, str(ROOT / "bench/input_delay.py"), "--driver",
               str(build / "tests/e2e/input/pb_input_driver"), "--samples", "200"])
    m = re.search(r"^all .*median +([\d.]+) ms .*p99 +([\d.]+) ms", out, re.M)
    if not m:
        raise RuntimeError(f"no delay in the output:\n{out}")
    return float(m.group(2)), f"median {m.group(1)} ms"


def xtest(display):
    # The delay benchmark's XTEST binding, plus XSync to wait until the server has taken a burst.
    x11, xtst, dpy = input_delay.xtest(display)
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x11, xtst, dpy


def tree_cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLOCK_TICKS


def whole_program(binary, events, idle_seconds):
    """One session of the real program: idle CPU with the panel hidden, then the sustained
    counting rate of a burst of key presses injected as fast as the display takes them."""
    with XSession(window_manager=True, tray=True) as s:
        # The X server's own idle cost with the desktop but without the program, over as long
        # as the program's idle window, so that the program's share can be told apart.
        xserver = [s.xvfb_proc.pid]
        x0, t0 = tree_cpu_seconds(xserver), time.monotonic()
        time.sleep(idle_seconds)
        x_alone = (tree_cpu_seconds(xserver) - x0) / (time.monotonic() - t0)
        p = pg.Program(s, argv=[str(binary)])
        p.start()
        try:
            # The panel is never shown here, so no page is made: docked, the program is set up.
            if not p.wait_docked(30):
                raise RuntimeError("the tray icon did not dock")
            time.sleep(5)  # start-up work (first tick, first tooltip) settles
            tree = p.remember_tree()
            cpu0, x0, t0 = tree_cpu_seconds(tree), tree_cpu_seconds(xserver), time.monotonic()
            time.sleep(idle_seconds)
            cpu1, x1 = tree_cpu_seconds(p.remember_tree()), tree_cpu_seconds(xserver)
            t1 = time.monotonic()
            idle_pct = 100 * (cpu1 - cpu0) / (t1 - t0)
            x_share_pct = 100 * ((x1 - x0) / (t1 - t0) - x_alone)

            db = pg.db_path(s)
            today = datetime.date.today().isoformat()
            before = (pg.day_totals(db, today) or (0, 0, 0))[0]
            x11, xtst, dpy = xtest(s.display)
            try:
                start = time.monotonic()
                for _ in range(events):
                    xtst.XTestFakeKeyEvent(dpy, KEYCODE_A, 1, 0)
                    xtst.XTestFakeKeyEvent(dpy, KEYCODE_A, 0, 0)
                x11.XSync(dpy, 0)
                injected = time.monotonic() - start
            finally:
                x11.XCloseDisplay(dpy)
            target = before + events
            counted_at = wait_for(
                lambda: (pg.day_totals(db, today) or (0,))[0] >= target and time.monotonic(),
                timeout=120, interval=0.01)
            if not counted_at:
                got = (pg.day_totals(db, today) or (0,))[0] - before
                raise RuntimeError(f"only {got} of {events} presses counted")
            time.sleep(1)
            final = (pg.day_totals(db, today) or (0,))[0] - before
            rate = events / (counted_at - start)
            note = f"{events} presses injected in {injected:.2f} s, {final} counted"
            lost = events - final
        finally:
            left = p.stop()
        if left:
            raise RuntimeError(f"processes left behind: {left}")
    return idle_pct, x_share_pct, 100 * x_alone, rate, note, lost


def startup_and_memory(binary, runs):
    results = [startup_memory.one_run(str(binary)) for _ in range(runs)]

    def worst(key):
        vals = [r[key] for r in results if r[key] is not None]
        return (max(vals), statistics.median(vals)) if vals else (float("nan"), float("nan"))
    return {key: worst(key) for key in startup_memory.KEYS}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--out", help="also write the table to this file")
    ap.add_argument("--events", type=int, default=2000)
    ap.add_argument("--idle-seconds", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5, help="start-up runs")
    ap.add_argument("--binary", help="the program to measure; the build's own by default")
    args = ap.parse_args()
    build = Path(args.build)
    binary = Path(args.binary) if args.binary else build / "pressborne"

    rows = []  # (what, measured, unit, target, met, note)
    ratio, note = input_path_ratio(build)
    rows.append(("input path: save_day / SQLite floor (medians)", f"{ratio:.3f}", "",
                 "<= 1.05", ratio <= 1.05, note))
    idle, x_share, x_alone, rate, note, lost = whole_program(binary, args.events,
                                                           args.idle_seconds)
    rows.append(("counted key presses per second, sustained", f"{rate:.0f}", "/s",
                 "nothing lost", lost == 0, note))
    p99, note = delivery_delay(build)
    rows.append(("event delivery delay, p99 (quiet display)", f"{p99:.1f}", "ms", "<= 10",
                 p99 <= 10, note))
    rows.append((f"idle CPU of the process tree over {args.idle_seconds} s, panel hidden",
                 f"{idle:.2f}", "% of a core", "<= 0.25", idle <= 0.25, ""))
    rows.append((f"X server's idle CPU from the program over {args.idle_seconds} s, panel hidden",
                 f"{x_share:.3f}", "% of a core", "<= 0.02", x_share <= 0.02,
                 f"the server alone {x_alone:.3f} %"))
    sm = startup_and_memory(binary, args.runs)
    # Each is held to the worst run, the opens to the median and a worst of their own (see
    # startup_memory).
    for key, what, unit in (
            ("pss_hidden_mb", "PSS of the process tree, panel hidden and never shown", "MB"),
            ("pss_shown_mb", "PSS of the process tree, panel shown", "MB"),
            ("pss_released_mb", "PSS of the process tree, hidden once its page was let go", "MB"),
            ("docked_s", "exec to tray icon docked", "s"),
            ("painted_s", "first tray click to page painted", "s"),
            ("reshow_s", "tray click to page painted, soon after a hide", "s"),
            ("released_show_s", "tray click to page painted, once the page was let go", "s")):
        w, med = sm[key]
        target = startup_memory.TARGETS[key]
        by_median = key in startup_memory.BY_MEDIAN
        held, note = (med, f"worst {w:.2f}") if by_median else (w, f"median {med:.2f}")
        met = held <= target
        if key in startup_memory.WORST:
            note += f" (<= {startup_memory.WORST[key]})"
            met = met and w <= startup_memory.WORST[key]
        if key == "painted_s":
            note += (f"; window there after {sm['window_s'][1]:.3f} s, page loaded after "
                     f"{sm['page_s'][1]:.3f} s (medians)")
        which = "median" if by_median else "worst"
        rows.append((f"{what} ({which} of {args.runs})",
                     f"{held:.2f}" if unit == "s" else f"{held:.0f}", unit, f"<= {target}",
                     met, note))

    lines = [f"Pressborne measurements, {datetime.datetime.now():%Y-%m-%d %H:%M}, "
             f"{platform.node()}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} at the end",
             "",
             "| measure | measured | target | met | note |",
             "|---|---|---|---|---|"]
    for what, value, unit, target, met, note in rows:
        lines.append(f"| {what} | {value} {unit} | {target} | {'yes' if met else 'NO'} | {note} |")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        Path(args.out).write_text(text)


if __name__ == "__main__":
    main()
