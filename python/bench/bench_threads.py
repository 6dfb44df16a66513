#!/usr/bin/python3
"""One long series on several threads: ``predict(..., threads=N)`` against one call.

On one series of 200,000 bars (``Predict2``, window 250, horizon 1), measures
in one run the whole-series ``predict`` with ``threads=1`` (one library call
on the calling thread) and with ``--threads`` threads (the series cut into
pieces on a pool), and reports the speed-up and the example weights (pairs)
per second of each. Each figure is the median of ``--repeat`` rounds, each
round taking both measurements, so that the load of a shared machine weighs
on both alike; the process's CPU time is reported beside the wall time, since
on a loaded machine the speed-up is bounded by the cores the other work leaves.

This is a measurement, not a test: it asserts nothing about time, but it does
check that the threaded values are the bits of the single call.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the package beside it
import tessary  # noqa: E402
from tessary.pieces import plan_pieces, processors  # noqa: E402
from tessary.plan import Plan  # noqa: E402

WINDOW, HORIZON, SCALES = 250, 1, [100.0, 100.0]


def timed(run) -> tuple[float, float, np.ndarray]:
    """Wall and CPU seconds of ``run()``, and its result."""
    wall, cpu = time.perf_counter(), time.process_time()
    out = run()
    return time.perf_counter() - wall, time.process_time() - cpu, out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bars", type=int, default=200_000, help="length of the series")
    parser.add_argument("--threads", type=int, default=2, help="threads against one")
    parser.add_argument("--repeat", type=int, default=7, help="rounds; the median is reported")
    args = parser.parse_args()

    rng = np.random.default_rng(23)
    own = rng.normal(0.0, 0.01, args.bars)
    index = 0.6 * own + rng.normal(0.0, 0.008, args.bars)
    series = (own, own, index)
    kw = dict(scales=SCALES, window=WINDOW, horizon=HORIZON)
    plan = Plan.build("predict", 2, SCALES, WINDOW, HORIZON, None, False)
    pairs = (args.bars - plan.frame(args.bars).first) * WINDOW
    pieces = len(plan_pieces(plan, args.bars, args.threads)[1])

    one = tessary.predict(*series, threads=1, **kw)  # warm: the library loaded, pages touched
    runs: dict[int, list[tuple[float, float]]] = {1: [], args.threads: []}
    for _ in range(args.repeat):
        for threads in runs:
            wall, cpu, out = timed(lambda: tessary.predict(*series, threads=threads, **kw))
            assert np.array_equal(out.view(np.uint64), one.view(np.uint64)), \
                f"threads={threads} differs from one call"
            runs[threads].append((wall, cpu))

    wall = {k: statistics.median(w for w, _ in v) for k, v in runs.items()}
    cpu = {k: statistics.median(c for _, c in v) for k, v in runs.items()}
    print(f"Predict2, window {WINDOW}, horizon {HORIZON}, one series of {args.bars} bars "
          f"({pairs / 1e6:.1f} M pairs); medians of {args.repeat} rounds; "
          f"{processors()} processors, load average {os.getloadavg()[0]:.2f} at the end")
    for threads in runs:
        how = ("one library call" if threads == 1 else
               f"{pieces} pieces on a pool of {threads} threads")
        print(f"  threads={threads}: {wall[threads] * 1e3:8.1f} ms wall, "
              f"{cpu[threads] * 1e3:8.1f} ms CPU, {pairs / wall[threads] / 1e6:7.0f} M pairs/s "
              f"({how})")
    print(f"  speed-up: {wall[1] / wall[args.threads]:.2f}x on {args.threads} threads; "
          f"the same bits: yes")


if __name__ == "__main__":
    main()
