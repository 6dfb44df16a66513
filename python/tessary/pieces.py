"""Many calls of one plan on a thread pool, long series split into pieces.

A long series is cut into pieces of about ``CHUNK_TERMS`` distance terms, so
that two threads share the work of one symbol and a progress bar moves. Every
piece carries the bars its first value learns from, and is long enough that the
library's window and horizon are those of the whole series, so each value is
the same bits as one call over the whole series. The calls let go of the GIL
and run in parallel.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any

import numpy as np

from ._library import load_library
from .plan import MISSING, Plan

__all__ = ["CHUNK_TERMS", "processors", "plan_pieces", "run_calls", "run_plans"]

#: Distance terms (bars x window x inputs x (lag + 1)) one piece computes, roughly.
CHUNK_TERMS = 4_000_000


def processors() -> int:
    """Processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


def plan_pieces(plan: Plan, count: int,
                workers: int = 1) -> tuple[int | None, list[tuple[int, int]]]:
    """Split a series of ``count`` bars into pieces that give the bits of one call.

    Returns ``(first, pieces)``: the bars before ``first`` have no value, and
    each piece ``(start, stop)`` is computed by a call over bars
    ``start - first .. stop - 1``. A piece holds at least ``window + horizon +
    lag`` and ``2 * horizon`` bars, so the library clamps neither. A series
    whose own call is clamped is one piece, ``first`` None. A series of at
    least one piece's worth of terms is cut into a multiple of ``workers``
    pieces where it can be, so that no thread is left with one more.
    """
    frame = plan.frame(count)
    if frame.window < plan.window or frame.horizon < plan.horizon:
        return None, [(0, count)]
    per_bar = max(1, plan.window * len(plan.scales) * ((plan.lag or 0) + 1))
    size = max(CHUNK_TERMS // per_bar, 2 * plan.horizon, 1)
    bars = count - frame.first
    pieces = bars // size
    if pieces >= 1 and workers > 1:
        pieces = min(-(-pieces // workers) * workers, bars // max(2 * plan.horizon, 1))
    pieces = max(1, pieces)
    edges = [frame.first + (bars * p) // pieces for p in range(pieces + 1)]
    return frame.first, list(zip(edges[:-1], edges[1:]))


def run_calls(plan: Plan, series: Sequence[tuple[np.ndarray, Sequence[np.ndarray]]],
              workers: int, progress: Callable[[int], Any] | None = None) -> list[np.ndarray]:
    """``plan.run(target, inputs)`` for every ``(target, inputs)`` of ``series``.

    The arrays must be contiguous float64 of one length per series. Runs on up
    to ``workers`` threads. ``progress(total)``, if given, is called with the
    number of bars to compute and returns a bar (``update(n)``, ``close()``)
    or None.
    """
    return run_plans([(plan, target, inputs) for target, inputs in series], workers, progress)


def run_plans(calls: Sequence[tuple[Plan, np.ndarray, Sequence[np.ndarray]]], workers: int,
              progress: Callable[[int], Any] | None = None) -> list[np.ndarray]:
    """``plan.run(target, inputs)`` for every ``(plan, target, inputs)`` of ``calls``.

    As :func:`run_calls`, each call with its own plan: the settings of a sweep
    and the symbols of a file share one pool.
    """
    outputs: list[np.ndarray | None] = []
    tasks = []
    for k, (plan, target, _) in enumerate(calls):
        first, pieces = plan_pieces(plan, len(target), workers)
        if len(pieces) == 1:  # one call over the whole series: its output as it is
            outputs.append(None)
            tasks.append((k, 0, *pieces[0]))
            continue
        fill = MISSING if plan.keep_marker else np.nan
        outputs.append(np.full(len(target), fill))
        tasks += [(k, start - first, start, stop) for start, stop in pieces]

    def work(task) -> int:
        k, begin, start, stop = task
        plan, target, inputs = calls[k]
        out = plan.run(target[begin:stop], [x[begin:stop] for x in inputs])
        if outputs[k] is None:  # the whole series in one call
            outputs[k] = out
        else:
            outputs[k][start:stop] = out[start - begin:]
        return stop - start

    if tasks:
        load_library()  # fail here, not in a worker thread
    bar = progress(sum(stop - start for _, _, start, stop in tasks)) if progress else None
    done = bar.update if bar is not None else (lambda n: None)
    try:
        if workers <= 1 or len(tasks) <= 1:
            for task in tasks:
                done(work(task))
            return outputs
        with ThreadPoolExecutor(max_workers=min(workers, len(tasks)),
                                thread_name_prefix="tessary") as pool:
            futures = [pool.submit(work, task) for task in tasks]
            try:
                for future in as_completed(futures):
                    done(future.result())
            except BaseException:  # an error or an interrupt: start nothing more
                for future in futures:
                    future.cancel()
                raise
        return outputs
    finally:
        if bar is not None:
            bar.close()
