#!/usr/bin/python3
"""A sweep of many settings on the thread pool, against the loop a user writes.

On 2,000 bars of three correlated return series (``Predict2``, target and
one other input), ``tessary.sweep`` over 5 windows x 2 horizons x 12 scales =
120 settings, against a serial Python loop of one ``tessary.predict`` call per
setting, against the same calls dealt out to plain threads (the ceiling this
machine sets), and against ``sweep`` on one thread. Each figure is the median of ``--repeat`` rounds, each
round taking every measurement once, so the load of a shared machine weighs
on all alike. The machine's load (``os.getloadavg``) is printed before and
after, and the share of the time two library calls run at once (which a
busy machine does not change, though it takes the speed-up away). This is a
measurement, not a test: it asserts nothing about time, but it does check that
every cell equals the loop's value bit for bit.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import threading
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the package beside it
import tessary  # noqa: E402
from tessary.pieces import processors  # noqa: E402
from tessary.plan import Plan  # noqa: E402

BARS = 2_000
WINDOWS = [50, 100, 150, 200, 250]
HORIZONS = [1, 5]
SCALES = [10.0, 20.0, 30.0, 50.0, 70.0, 100.0, 140.0, 200.0, 280.0, 400.0, 560.0, 800.0]


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def overlap(run) -> float:
    """The share of the time some library call runs during which another one runs too:
    near 1 when the calls let go of the GIL, 0 when they take turns."""
    spans, original = [], Plan.run

    def recorded(self, *args):
        start = time.perf_counter()
        try:
            return original(self, *args)
        finally:
            spans.append((start, time.perf_counter()))

    Plan.run = recorded
    try:
        run()
    finally:
        Plan.run = original
    edges = sorted([(s, 1) for s, _ in spans] + [(e, -1) for _, e in spans])
    busy = together = 0.0
    running, last = 0, None
    for at, step in edges:
        if running >= 1:
            busy += at - last
        if running >= 2:
            together += at - last
        running, last = running + step, at
    return together / busy if busy else 0.0


def load() -> str:
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the median is reported")
    parser.add_argument("--scales", type=lambda text: [float(x) for x in text.split(",")],
                        default=SCALES, help="the scales tried (comma-separated)")
    args = parser.parse_args()
    scales = args.scales

    rng = np.random.default_rng(3)
    common = rng.normal(0.0003, 0.01, BARS)
    target = common + rng.normal(0, 0.006, BARS)
    other = common + rng.normal(0, 0.006, BARS)
    grid = dict(window=WINDOWS, horizon=HORIZONS, scales=scales)
    settings = len(WINDOWS) * len(HORIZONS) * len(scales)
    workers = processors()

    def loop():
        return [tessary.predict(target, target, other, scales=[s, s], window=w, horizon=h,
                                threads=1)
                for w in WINDOWS for h in HORIZONS for s in scales]

    def pooled():
        return tessary.sweep(target, target, other, workers=workers, **grid)

    settings_list = [(w, h, s) for w in WINDOWS for h in HORIZONS for s in scales]

    def plain_threads():
        """The calls dealt out to plain threads, no pool: what the machine allows."""
        def work(part):
            for w, h, s in part:
                tessary.predict(target, target, other, scales=[s, s], window=w, horizon=h,
                                threads=1)
        threads = [threading.Thread(target=work, args=(settings_list[k::workers],))
                   for k in range(workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def one_thread():
        return tessary.sweep(target, target, other, workers=1, **grid)

    result, serial = pooled(), loop()  # warm up, and check the cells
    assert result.tried == settings >= 100
    for k, want in enumerate(serial):
        assert np.array_equal(result.values.iloc[:, k].to_numpy().view(np.uint64),
                              want.view(np.uint64)), result.values.columns[k]

    print(f"load average before: {load()} (1, 5, 15 minutes); {os.cpu_count()} processors, "
          f"{workers} usable")
    rounds = {"loop": [], f"loop on {workers} plain threads": [], "sweep, 1 thread": [],
              f"sweep, {workers} threads": [], "evaluate()": []}
    for _ in range(args.repeat):
        rounds["loop"].append(timed(loop))
        rounds[f"loop on {workers} plain threads"].append(timed(plain_threads))
        rounds["sweep, 1 thread"].append(timed(one_thread))
        rounds[f"sweep, {workers} threads"].append(timed(pooled))
        fresh = tessary.sweep(target, target, other, workers=workers, **grid)
        rounds["evaluate()"].append(timed(fresh.evaluate))
    median = {name: statistics.median(t) for name, t in rounds.items()}
    print(f"load average after:  {load()}")
    print(f"\n{settings} settings (Predict2) over {BARS} bars, median of {args.repeat} rounds:")
    for name, t in median.items():
        print(f"  {name:<22} {t * 1000:9.1f} ms")
    base = median["loop"]
    threaded = median[f"sweep, {workers} threads"]
    print(f"\nspeed-up of the sweep on {workers} threads over the serial loop: "
          f"{base / threaded:.2f}x (over the sweep on 1 thread: "
          f"{median['sweep, 1 thread'] / threaded:.2f}x)")
    print(f"the same calls dealt to {workers} plain threads: "
          f"{base / median[f'loop on {workers} plain threads']:.2f}x over the loop "
          "(what this machine allows these calls)")
    print(f"throughput: {settings * BARS / threaded / 1e6:.2f} million bar-settings a second")
    print(f"calls in flight together on {workers} threads: {overlap(pooled):.0%} of the time "
          "some call runs (the GIL is let go; a busy machine lends the second thread little)")
    print("every cell equals the loop's value bit for bit")


if __name__ == "__main__":
    main()
