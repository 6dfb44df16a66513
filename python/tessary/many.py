"""Many symbols at once: one call per symbol on a thread pool."""

from __future__ import annotations

from collections.abc import Hashable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from .convert import Converted, as_float64, is_frame, pandas, series_args, wrap
from .core import Many
from .pieces import processors, run_calls
from .plan import Plan, check_integer

__all__ = ["predict_many", "classify_many", "prepare_many", "assemble", "Job"]

if TYPE_CHECKING:  # pandas is optional at run time
    import pandas as pd


@dataclass
class Job:
    """The converted arrays of one symbol."""

    key: Hashable
    target: np.ndarray
    inputs: list[np.ndarray]
    index: Any


def _keys(targets: Any) -> tuple[list, str]:
    if is_frame(targets):
        if not targets.columns.is_unique:
            raise ValueError("the DataFrame of targets has repeated column names")
        return list(targets.columns), "frame"
    if isinstance(targets, Mapping):
        return list(targets.keys()), "mapping"
    if isinstance(targets, np.ndarray) and targets.ndim == 2:
        return list(range(targets.shape[1])), "array"
    raise TypeError(
        "targets must be a DataFrame (one column a symbol), a mapping of symbol to series, "
        f"or a 2-D array (one column a symbol), got {type(targets).__name__}"
    )


def _column(container: Any, kind: str, key: Hashable) -> Any:
    if kind == "frame":
        return container[key]
    if kind == "mapping":
        return container[key]
    return container[:, key]


def _per_symbol_kind(x: Any, targets_kind: str) -> str | None:
    """How an input holds one series per symbol, or None if shared by all."""
    if is_frame(x):
        return "frame"
    if isinstance(x, Mapping):
        return "mapping"
    if targets_kind == "array" and isinstance(x, np.ndarray) and x.ndim == 2:
        return "array"
    return None


def prepare_many(targets: Many, inputs: Sequence[Any], plan: Plan,
                 stacklevel: int) -> tuple[list[Job], str, Any]:
    """Validate and convert every symbol's series before any work starts."""
    keys, kind = _keys(targets)
    kinds = [_per_symbol_kind(x, kind) for x in inputs]
    for k, (x, xk) in enumerate(zip(inputs, kinds), 1):
        if xk is None:
            continue
        have = set(_keys(x)[0])
        missing = [key for key in keys if key not in have]
        if missing:
            raise ValueError(f"input {k} has no series for the symbols {missing[:5]}")
        if kind == "array" and x.shape != targets.shape:
            raise ValueError(f"input {k} has shape {x.shape} but targets have {targets.shape}")
    # A shared input is converted once and reused for every symbol.
    shared = {k: Converted(*as_float64(x, f"input {k + 1}"))
              for k, (x, xk) in enumerate(zip(inputs, kinds)) if xk is None}
    jobs = []
    for key in keys:
        args = [shared[k] if xk is None else _column(x, xk, key)
                for k, (x, xk) in enumerate(zip(inputs, kinds))]
        try:
            target, arrays, index = series_args(_column(targets, kind, key), args)
        except (TypeError, ValueError) as exc:
            raise type(exc)(f"symbol {key!r}: {exc}") from None
        jobs.append(Job(key, target, arrays, index))
    plan.warn_short({j.key: len(j.target) for j in jobs}, stacklevel + 1)
    index = targets.index if kind == "frame" else None
    return jobs, kind, index


def assemble(results: Mapping[Hashable, np.ndarray], jobs: Sequence[Job], kind: str,
             index: Any, plan: Plan, targets: Any) -> Any:
    """Put the per-symbol results in the shape of ``targets``."""
    if kind == "frame":
        return pandas().DataFrame({j.key: results[j.key] for j in jobs}, index=index,
                                  columns=targets.columns)
    if kind == "array":
        if not jobs:
            return np.empty(targets.shape)
        return np.column_stack([results[j.key] for j in jobs])
    return {j.key: wrap(results[j.key], j.index, plan.label, _column(targets, kind, j.key))
            for j in jobs}


def _many(rule: str, targets: Many, inputs: tuple, scales: Any, window: Any, horizon: Any,
          lag: Any, keep_marker: bool, workers: int | None) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    if workers is not None:
        workers = check_integer(workers, "workers", 1)
    jobs, kind, index = prepare_many(targets, inputs, plan, stacklevel=3)
    outputs = run_calls(plan, [(j.target, j.inputs) for j in jobs], workers or processors())
    results = {j.key: out for j, out in zip(jobs, outputs)}
    return assemble(results, jobs, kind, index, plan, targets)


_MANY_DOC = """
    Parameters
    ----------
    targets : pandas.DataFrame, mapping or 2-D numpy.ndarray
        One target series per symbol: the columns of a DataFrame or a 2-D
        array, or the values of a mapping such as ``{{"AAPL": series, ...}}``.
    *inputs : the same kind as ``targets``, or one series
        An input given per symbol (a DataFrame, a mapping, or a 2-D array
        when ``targets`` is one) supplies each symbol its own series; any
        other input (say an index's returns) is shared by every symbol.
    scales, window, horizon, lag, keep_marker
        As in :func:`{single}`.
    workers : int, optional, keyword-only
        Threads to run on; the default is the number of processors this
        process may use.

    Returns
    -------
    pandas.DataFrame, dict or numpy.ndarray
        The shape of ``targets``: a DataFrame with the same index and
        columns, a dict with the same keys (its values as :func:`{single}`
        returns them), or a 2-D array. Bars without a value are NaN (the
        marker 3.4e+38 with ``keep_marker=True``).

    Raises
    ------
    TypeError, ValueError
        As :func:`{single}` does, naming the symbol, and when an input given
        per symbol lacks one of the symbols. Everything is checked before the
        first computation.

    Notes
    -----
    Each symbol is one call of the library on a thread of a pool (a long
    series is split into pieces that give the same bits); the calls release
    the GIL, so they run in parallel. The results are those of
    calling :func:`{single}` for each symbol in turn, bit for bit.
"""


def predict_many(targets: Many, *inputs: Any, scales: Sequence[float], window: int, horizon: int,
                 lag: int | None = None, keep_marker: bool = False,
                 workers: int | None = None) -> pd.DataFrame | dict | np.ndarray:
    return _many("predict", targets, inputs, scales, window, horizon, lag, keep_marker, workers)


def classify_many(targets: Many, *inputs: Any, scales: Sequence[float], window: int, horizon: int,
                  lag: int | None = None, keep_marker: bool = False,
                  workers: int | None = None) -> pd.DataFrame | dict | np.ndarray:
    return _many("classify", targets, inputs, scales, window, horizon, lag, keep_marker, workers)


predict_many.__doc__ = ("Run :func:`predict` for many symbols at once, on a thread pool.\n"
                        + _MANY_DOC.format(single="predict"))
classify_many.__doc__ = ("Run :func:`classify` for many symbols at once, on a thread pool.\n"
                         + _MANY_DOC.format(single="classify"))
