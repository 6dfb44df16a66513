#!/usr/bin/python3
"""The cost of one live bar: ``Stream.update`` against the whole-series call.

On a history of 20,000 bars (``Predict2``, window 250, horizon 1), measures in
one run:

- ``Stream.update``: the handle seeded with the history, then fed new bars;
- re-running the whole series at each bar: one ``predict`` over the history;
- one bar's share of that call: its time over the bars it computes;
- what an update is made of: the library call over the ring's bars alone
  (the new bar and the 7 older ones that fill a vector), ctypes' floor (the
  same call with ``count`` = 0, which returns at once) and the Python side
  (the update with the call replaced by a no-op);
- an update without the 7 older bars: the new bar alone, which goes to the
  exact scalar engine;
- ``Stream.extend`` of many bars, per bar.

Each figure is the median of ``--repeat`` rounds. This is a measurement, not
a test: it prints figures and asserts nothing about time (it does check that
the streamed values are the batch values, so the figures are of the real
thing).
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the package beside it
import tessary  # noqa: E402
from tessary import stream as stream_module  # noqa: E402

HISTORY = 20_000
WINDOW, HORIZON, SCALES = 250, 1, [100.0, 100.0]


def median_time(run, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--updates", type=int, default=2000, help="bars fed per round")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the median is reported")
    args = parser.parse_args()

    rng = np.random.default_rng(17)
    total = HISTORY + args.updates
    own = rng.normal(0.0, 0.01, total)
    index = 0.6 * own + rng.normal(0.0, 0.008, total)
    target = own  # forecast the symbol's own return, from it and the index's
    kw = dict(scales=SCALES, window=WINDOW, horizon=HORIZON)
    lookback = tessary.lookback(WINDOW, HORIZON)

    # Re-running the whole series at each bar, and one bar's share of that call.
    history = (target[:HISTORY], own[:HISTORY], index[:HISTORY])
    whole = median_time(lambda: tessary.predict(*history, **kw), args.repeat)
    share = whole / (HISTORY - lookback)

    # update, each round on a fresh seed.
    def updates(extra_bars: int, bars: range) -> tuple[float, list[float]]:
        times = []
        for _ in range(args.repeat):
            saved = stream_module.EXTRA_BARS
            stream_module.EXTRA_BARS = extra_bars
            try:
                update = tessary.Stream.from_history("predict", *history, **kw).update
            finally:
                stream_module.EXTRA_BARS = saved
            start = time.perf_counter()
            values = [update(target[i], own[i], index[i]) for i in bars]
            times.append(time.perf_counter() - start)
        return statistics.median(times) / len(bars), values

    per_update, values = updates(stream_module.EXTRA_BARS, range(HISTORY, total))
    batch = tessary.predict(target, own, index, **kw)[HISTORY:]
    assert np.array_equal(np.array(values), batch, equal_nan=True), "streamed != batch"
    scalar_rounds = max(1, args.updates // 20)
    per_scalar_update, _ = updates(0, range(HISTORY, HISTORY + scalar_rounds))

    # The library call alone, as an update makes it, and ctypes' floor: the
    # same call with count = 0, which returns at once.
    live = tessary.Stream.from_history("predict", *history, **kw)
    live.update(target[HISTORY], own[HISTORY], index[HISTORY])  # points the call at the ring
    fn, call_args = live._fn, live._args

    def calls(times: int, count: int):
        arguments = [count, *call_args[1:]]
        return lambda: [fn(*arguments) for _ in range(times)]

    call = median_time(calls(args.updates, call_args[0]), args.repeat) / args.updates
    floor = median_time(calls(args.updates * 5, 0), args.repeat) / (args.updates * 5)
    live._fn = lambda *arguments: None  # what an update costs besides the call
    bars = [(target[i], own[i], index[i]) for i in range(HISTORY, total)]
    python = median_time(lambda: [live.update(*bar) for bar in bars], args.repeat) / args.updates

    # extend, many bars at once.
    def extend():
        live = tessary.Stream.from_history("predict", *history, **kw)
        live.extend(target[HISTORY:], own[HISTORY:], index[HISTORY:])
    per_extended = median_time(extend, args.repeat) / args.updates

    us = 1e6
    print(f"Predict2, window {WINDOW}, horizon {HORIZON}, history of {HISTORY} bars; "
          f"medians of {args.repeat} rounds of {args.updates} bars")
    print(f"  whole-series call:                        {whole * 1e3:9.2f} ms "
          f"(re-running it at each bar)")
    print(f"  one bar's share of it:                    {share * us:9.2f} us")
    print(f"  Stream.update:                            {per_update * us:9.2f} us "
          f"= {per_update / share:.1f} x one bar's share, "
          f"{whole / per_update:.0f} x faster than re-running the series")
    print(f"    the library call over {call_args[0]} bars:        {call * us:9.2f} us "
          f"(ctypes' floor, count = 0: {floor * us:.2f} us)")
    print(f"    the rest, in Python (the call a no-op):  {python * us:9.2f} us")
    print(f"  Stream.update without the {stream_module.EXTRA_BARS} older bars:   "
          f"{per_scalar_update * us:9.2f} us (the new bar alone: the scalar engine)")
    print(f"  Stream.extend of {args.updates} bars, per bar:     {per_extended * us:9.2f} us "
          f"= {per_extended / share:.1f} x one bar's share")


if __name__ == "__main__":
    main()
