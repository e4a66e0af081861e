#!/usr/bin/env python3
"""Measures the real program under Xvfb with openbox and trayer: time from exec to the tray icon
docked; from a tray click to the page painted at the first show, at a show soon after a hide and
at a show once the hidden panel's page was let go; and the PSS of the whole process tree (the
program and, while the page exists, the WebKit network and web processes) hidden and never
shown, shown, and hidden once the page was let go. Several runs; prints the median and the worst
of each, beside the targets.

    python3 bench/startup_memory.py [--runs N] [--binary build/pressborne]
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/e2e/lib"))

import program as pg  # noqa: E402
import first_paint  # noqa: E402
from moved_clock import MovedClock  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

TARGETS = {"docked_s": 0.5, "pss_hidden_mb": 60.0, "pss_shown_mb": 213.0,
           "pss_released_mb": 100.0, "painted_s": 0.8, "reshow_s": 0.1,
           "released_show_s": 0.8}
# The opens are held to the median of the runs (and, where WORST has one, their worst to that),
# the rest to the worst.
BY_MEDIAN = {"painted_s", "reshow_s", "released_show_s"}
WORST = {"painted_s": 1.2, "released_show_s": 1.2}
KEYS = ("docked_s", "pss_hidden_mb", "window_s", "painted_s", "page_s", "pss_shown_mb",
        "reshow_s", "pss_released_mb", "released_show_s")
# Longer than the program keeps a hidden panel's page.
RELEASE_DELAY = 10 * 60


def web_processes(p):
    return [q for q in pg.process_tree(p.pid)
            if _comm(q) == "WebKitWebProces"]


def _comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


def toggle(s, p, shown):
    p.click_tray(1)
    if not p.wait_panel(shown, 10):
        raise RuntimeError(f"the panel did not {'show' if shown else 'hide'}")


def one_run(binary):
    """A start, the first show, a hide and a show soon after it, a hide, the delay passed (moved on
    with libfaketime, so the run needs no ten minutes) and a show after it."""
    with XSession(window_manager=True, tray=True) as s:
        clock = MovedClock(s.home)
        p = pg.Program(s, argv=[binary], env=clock.env)
        p.start()
        t0 = p.started_at
        docked = wait_for(p.tray_icon, 20, 0.005) and time.monotonic() - t0
        # Let the start settle before memory is read.
        time.sleep(3)
        hidden = pg.pss_kb(p.remember_tree()) / 1024
        clicked = time.monotonic()
        appeared, painted = first_paint.click_to_paint(s.display, wait_for(p.tray_icon, 5))
        page = wait_for(lambda: "[shell] page loaded" in p.log() and time.monotonic(), 10)
        wait_for(p.panel_shown, 5)
        time.sleep(2)
        shown = pg.pss_kb(p.remember_tree()) / 1024
        procs = len(p.tree)
        toggle(s, p, False)
        time.sleep(1)
        _, reshow = first_paint.click_to_paint(s.display, p.tray_icon())
        wait_for(p.panel_shown, 5)
        toggle(s, p, False)
        clock.move_on(RELEASE_DELAY + 60)
        # A build that keeps the page is measured as it is after the same wait.
        wait_for(lambda: not web_processes(p), 30)
        time.sleep(3)
        released = pg.pss_kb(pg.process_tree(p.pid)) / 1024
        _, released_show = first_paint.click_to_paint(s.display, p.tray_icon())
        wait_for(p.panel_shown, 5)
        left = p.stop()
        if left:
            raise RuntimeError(f"processes left behind: {left}")
        return {"docked_s": docked or None, "page_s": page and page - clicked,
                "pss_hidden_mb": hidden, "pss_shown_mb": shown, "window_s": appeared,
                "painted_s": painted, "reshow_s": reshow, "pss_released_mb": released,
                "released_show_s": released_show, "processes": procs}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--binary", default=str(pg.binary()))
    args = ap.parse_args()
    runs = [one_run(args.binary) for _ in range(args.runs)]
    print(f"{args.runs} runs of {args.binary}")
    for key in KEYS:
        vals = [r[key] for r in runs if r[key] is not None]
        if not vals:
            print(f"  {key:14} never reached")
            continue
        target = TARGETS.get(key)
        by = "median" if key in BY_MEDIAN else "worst"
        held = statistics.median(vals) if key in BY_MEDIAN else max(vals)
        met = held <= target if target is not None else True
        if key in WORST:
            by += f", worst <= {WORST[key]}"
            met = met and max(vals) <= WORST[key]
        verdict = "" if target is None else (f"  target {target} ({by}): " +
                                             ("met" if met else "MISSED"))
        print(f"  {key:14} median {statistics.median(vals):8.3f}  worst {max(vals):8.3f}{verdict}")
    print(f"  processes in the tree: {runs[0]['processes']}")


if __name__ == "__main__":
    main()
