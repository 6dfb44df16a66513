#!/usr/bin/python3
"""The cost of one live bar: ``Stream.update`` against the whole-series call.

On a history of 20,000 bars (``Predict2``, window 250, horizon 1), measures in
one run:

- ``Stream.update``: the handle seeded with the history, then fed new bars;
- re-running the whole series at each bar: one ``predict`` over the history;
- one bar's share of that call: its time over the bars it computes;
- what an update is made of: the library call over the ring's bars alone
  (it computes the new bar alone), ctypes' floor (the same call with
  ``count`` = 0, which returns at once) and the Python side (the update with
  the call replaced by a no-op);
- the call over the ring and the 7 bars before it, which computes a vector
  of 8 bars (AVX-512) where the new bar alone takes one;
- ``Stream.extend`` of many bars, per bar.

Each figure is the median of ``--repeat`` rounds, each round taking every
measurement once, so that the load of a shared machine weighs on all of them
alike. This is a measurement, not
a test: it prints figures and asserts nothing about time (it does check that
the streamed values are the batch values, so the figures are of the real
thing).
"""

from __future__ import annotations

import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the package beside it
import tessary  # noqa: E402
from tessary.pieces import processors  # noqa: E402

HISTORY = 20_000
WINDOW, HORIZON, SCALES = 250, 1, [100.0, 100.0]


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--updates", type=int, default=10000, help="bars fed per round")
    parser.add_argument("--repeat", type=int, default=7, help="rounds; the median is reported")
    args = parser.parse_args()

    rng = np.random.default_rng(17)
    total = HISTORY + args.updates
    own = rng.normal(0.0, 0.01, total)
    index = 0.6 * own + rng.normal(0.0, 0.008, total)
    target = own  # forecast the symbol's own return, from it and the index's
    kw = dict(scales=SCALES, window=WINDOW, horizon=HORIZON)
    history = (target[:HISTORY], own[:HISTORY], index[:HISTORY])
    new = [(target[i], own[i], index[i]) for i in range(HISTORY, total)]

    def seeded() -> tessary.Stream:
        return tessary.Stream.from_history("predict", *history, **kw)

    # The library call alone, as an update makes it, and ctypes' floor: the
    # same call with count = 0, which returns at once.
    probe = seeded()
    for bar in new[:8]:  # 7 bars before the newest in the ring
        probe.update(*bar)
    column = probe._end - 1
    call_args = list(probe._calls[column])
    fn = probe._fn
    empty_args = [0, *call_args[1:]]
    # The same call reaching 7 bars further back: 8 computed bars.
    vector_args = list(probe._calls[column - 7])
    vector_args[0] += 7
    out = (ctypes.c_double * vector_args[0])()
    vector_args[4] = ctypes.c_void_p(ctypes.addressof(out))
    idle = seeded()
    idle._fn = lambda *arguments: None  # what an update costs besides the call

    times: dict[str, list[float]] = {k: [] for k in
                                     ("whole", "update", "call", "floor", "python", "vector",
                                      "extend")}
    for _ in range(args.repeat):  # rounds of every measurement, so drift hits all alike
        times["whole"].append(timed(lambda: tessary.predict(*history, threads=1, **kw)))
        update = seeded().update
        values = []
        times["update"].append(timed(lambda: values.extend(update(*bar) for bar in new))
                               / args.updates)
        times["call"].append(timed(lambda: [fn(*call_args) for _ in new]) / args.updates)
        times["floor"].append(timed(lambda: [fn(*empty_args) for _ in new]) / args.updates)
        times["python"].append(timed(lambda: [idle.update(*bar) for bar in new]) / args.updates)
        times["vector"].append(timed(lambda: [fn(*vector_args) for _ in new]) / args.updates)
        live = seeded()
        times["extend"].append(timed(lambda: live.extend(*(a[HISTORY:] for a in
                                                           (target, own, index))))
                               / args.updates)
    batch = tessary.predict(target, own, index, **kw)[HISTORY:]
    assert np.array_equal(np.array(values), batch, equal_nan=True), "streamed != batch"

    t = {k: statistics.median(v) for k, v in times.items()}
    share = t["whole"] / (HISTORY - tessary.lookback(WINDOW, HORIZON))
    us = 1e6
    print(f"Predict2, window {WINDOW}, horizon {HORIZON}, history of {HISTORY} bars; "
          f"medians of {args.repeat} rounds of {args.updates} bars")
    print(f"  whole-series call:                         {t['whole'] * 1e3:9.2f} ms "
          f"(re-running it at each bar)")
    print(f"  one bar's share of it:                     {share * us:9.2f} us")
    print(f"  Stream.update:                             {t['update'] * us:9.2f} us "
          f"= {t['update'] / share:.1f} x one bar's share, "
          f"{t['whole'] / t['update']:.0f} x faster than re-running the series")
    print(f"    the library call over {call_args[0]} bars alone: {t['call'] * us:9.2f} us "
          f"(ctypes' floor, count = 0: {t['floor'] * us:.2f} us)")
    print(f"    the update with that call a no-op:       {t['python'] * us:9.2f} us")
    print(f"    the call over {vector_args[0]} bars, 8 computed:   {t['vector'] * us:9.2f} us")
    print(f"  Stream.extend of {args.updates} bars, per bar:     {t['extend'] * us:9.2f} us "
          f"= {t['extend'] / share:.1f} x one bar's share ({processors()} threads)")


if __name__ == "__main__":
    main()
