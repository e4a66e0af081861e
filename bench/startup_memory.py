#!/usr/bin/env python3
"""Measures the real program under Xvfb with openbox and trayer: time from exec to the tray icon
docked and to the page loaded, from the first tray click to the page painted, and the PSS of the whole process tree (the program, the WebKit
network and web processes) with the panel hidden and shown. Several runs; prints the median and
the worst of each, beside the targets.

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
from xsession import XSession, wait_for  # noqa: E402

TARGETS = {"docked_s": 0.5, "page_s": 0.8, "pss_hidden_mb": 214.0, "pss_shown_mb": 260.0,
           "painted_s": 0.1}
# The first paint is held to the median of the runs, the rest to the worst.
BY_MEDIAN = {"painted_s"}


def one_run(binary):
    with XSession(window_manager=True, tray=True) as s:
        p = pg.Program(s, argv=[binary])
        p.start()
        t0 = p.started_at
        docked = page = None
        end = t0 + 20
        while time.monotonic() < end and (docked is None or page is None):
            now = time.monotonic()
            if docked is None and p.tray_icon():
                docked = now - t0
            if page is None and "[shell] page loaded" in p.log():
                page = now - t0
            time.sleep(0.005)
        # Let the web process settle after the load before memory is read.
        time.sleep(3)
        hidden = pg.pss_kb(p.remember_tree()) / 1024
        appeared, painted = first_paint.click_to_paint(s.display, wait_for(p.tray_icon, 5))
        wait_for(p.panel_shown, 5)
        time.sleep(2)
        shown = pg.pss_kb(p.remember_tree()) / 1024
        procs = len(p.tree)
        left = p.stop()
        if left:
            raise RuntimeError(f"processes left behind: {left}")
        return {"docked_s": docked, "page_s": page, "pss_hidden_mb": hidden,
                "pss_shown_mb": shown, "window_s": appeared, "painted_s": painted,
                "processes": procs}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--binary", default=str(pg.binary()))
    args = ap.parse_args()
    runs = [one_run(args.binary) for _ in range(args.runs)]
    print(f"{args.runs} runs of {args.binary}")
    for key in ("docked_s", "page_s", "pss_hidden_mb", "pss_shown_mb", "window_s", "painted_s"):
        vals = [r[key] for r in runs if r[key] is not None]
        if not vals:
            print(f"  {key:14} never reached")
            continue
        target = TARGETS.get(key)
        by = "median" if key in BY_MEDIAN else "worst"
        held = statistics.median(vals) if key in BY_MEDIAN else max(vals)
        verdict = "" if target is None else (f"  target {target} ({by}): " +
                                             ("met" if held <= target else "MISSED"))
        print(f"  {key:14} median {statistics.median(vals):8.3f}  worst {max(vals):8.3f}{verdict}")
    print(f"  processes in the tree: {runs[0]['processes']}")


if __name__ == "__main__":
    main()
