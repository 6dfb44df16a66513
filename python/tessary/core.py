"""Nearest-pattern indicators over numpy arrays and pandas objects."""

from __future__ import annotations

import numbers
import os
import sys
import warnings
from collections.abc import Callable, Hashable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Union

import numpy as np
import numpy.typing as npt

from ._library import EXPORTS, load_library

__all__ = ["MISSING", "predict", "classify", "predict_many", "classify_many", "export_name"]

#: The value the library writes to every bar that has no value (the double
#: nearest 3.4e+38). The functions here turn it into NaN unless asked not to.
MISSING: float = 3.4e38

_INT32_MAX = 2**31 - 1

if TYPE_CHECKING:  # pandas is optional at run time
    import pandas as pd

ArrayLike = Union[npt.ArrayLike, "pd.Series"]
Many = Union["pd.DataFrame", Mapping[Hashable, Any], np.ndarray]


def _pandas():
    """pandas if the caller has imported it, else None (never imports it)."""
    return sys.modules.get("pandas")


def _is_series(x: Any) -> bool:
    pd = _pandas()
    return pd is not None and isinstance(x, pd.Series)


def _is_frame(x: Any) -> bool:
    pd = _pandas()
    return pd is not None and isinstance(x, pd.DataFrame)


# --------------------------------------------------------------------------
# Arguments


def export_name(rule: str, n_inputs: int, lagged: bool) -> str:
    """Name of the library function for ``rule`` ('predict' or 'classify').

    Raises
    ------
    ValueError
        If no function takes ``n_inputs`` inputs with (``lagged``) or without
        a lag: the point functions take 2 to 6 inputs, the lagged ones 1 to 4.
    """
    stem = {"predict": "Predict", "classify": "Classify"}[rule]
    name = ("Lag" if lagged else "") + stem + str(n_inputs)
    if name not in EXPORTS:
        lo, hi = (1, 4) if lagged else (2, 6)
        how = "with a lag" if lagged else "without a lag"
        raise ValueError(
            f"{rule}() {how} takes {lo} to {hi} input series, got {n_inputs}"
            + ("; pass lag=0 to use one input" if n_inputs == 1 and not lagged else "")
        )
    return name


def _integer(value: Any, name: str, minimum: int) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    value = int(value)
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {value}")
    return value


def _scales(scales: Any, n_inputs: int) -> tuple[float, ...]:
    if isinstance(scales, (str, bytes)) or not isinstance(scales, (Sequence, np.ndarray)):
        raise TypeError(
            f"scales must be a sequence of {n_inputs} numbers, one per input, "
            f"got {type(scales).__name__}"
        )
    scales = list(np.ravel(scales)) if isinstance(scales, np.ndarray) else list(scales)
    if len(scales) != n_inputs:
        raise ValueError(f"got {len(scales)} scales for {n_inputs} input series; "
                         "give one per input")
    out = []
    for k, s in enumerate(scales, 1):
        if isinstance(s, (bool, np.bool_)) or not isinstance(s, numbers.Real):
            raise TypeError(f"scale {k} must be a real number, got {type(s).__name__}")
        out.append(float(s))
    return tuple(out)


class _Converted:
    """A series already converted once, standing in for the original."""

    def __init__(self, array: np.ndarray, index: Any):
        self.array, self.index = array, index


def _as_float64(x: Any, what: str) -> tuple[np.ndarray, Any]:
    """A contiguous 1-D float64 copy or view of ``x``, and its index if a Series."""
    if isinstance(x, _Converted):
        return x.array, x.index
    index = None
    if _is_frame(x):
        raise TypeError(f"{what} is a DataFrame; pass one column, "
                        "or use predict_many/classify_many")
    if _is_series(x):
        index = x.index
        if x.dtype.kind not in "biufO":
            raise TypeError(f"{what} must hold numbers, not {x.dtype}")
        if isinstance(x.dtype, np.dtype):
            x = x.to_numpy()
        else:  # pandas' own dtypes: nullable numbers, categories
            try:
                x = x.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError) as exc:
                raise TypeError(f"{what} cannot be converted to float64: {exc}") from None
    arr = np.asarray(x)
    if arr.dtype.kind not in "biufO":
        raise TypeError(f"{what} must hold numbers, not {arr.dtype}")
    if arr.dtype.kind == "O":
        try:
            arr = arr.astype(np.float64)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"{what} cannot be converted to float64: {exc}") from None
    if arr.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, got shape {arr.shape}")
    if len(arr) > _INT32_MAX:  # before any copy
        raise ValueError(f"{what} has {len(arr)} bars, "
                         f"more than the {_INT32_MAX} one call can take")
    return np.ascontiguousarray(arr, dtype=np.float64), index


def _series_args(target: Any, inputs: Sequence[Any]) -> tuple[np.ndarray, list[np.ndarray], Any]:
    """Convert target and inputs; check lengths and pandas indices agree."""
    what = ["target"] + [f"input {k}" for k in range(1, len(inputs) + 1)]
    converted = [_as_float64(x, w) for x, w in zip([target, *inputs], what)]
    count = len(converted[0][0])
    for (arr, _), w in zip(converted, what):
        if len(arr) != count:
            raise ValueError(f"{w} has {len(arr)} bars but target has {count}; "
                             "all series must have the same length")
    index, owner = None, None
    for (_, idx), w in zip(converted, what):
        if idx is None:
            continue
        if index is None:
            index, owner = idx, w
        elif not index.equals(idx):
            raise ValueError(f"{w} and {owner} are Series with different indices; align them first")
    return converted[0][0], [a for a, _ in converted[1:]], index


# --------------------------------------------------------------------------
# One call of the library


@dataclass(frozen=True)
class Plan:
    """One library function with its parameters, ready to run on arrays.

    Plans are what ``predict``/``classify`` and their ``_many`` forms build
    from their arguments; they pickle, so they can be shipped to other
    processes (see :mod:`tessary.dask`).
    """

    export: str
    scales: tuple[float, ...]
    window: int
    horizon: int
    lag: int | None
    keep_marker: bool = False

    @classmethod
    def build(cls, rule: str, n_inputs: int, scales: Any, window: Any, horizon: Any,
              lag: Any, keep_marker: bool) -> "Plan":
        window = _integer(window, "window", 1)
        horizon = _integer(horizon, "horizon", 0)
        if lag is not None:
            lag = _integer(lag, "lag", 0)
        export = export_name(rule, n_inputs, lag is not None)
        return cls(export, _scales(scales, n_inputs), window, horizon, lag, bool(keep_marker))

    @property
    def label(self) -> str:
        lag = "" if self.lag is None else f", lag={self.lag}"
        return f"{self.export}(window={self.window}, horizon={self.horizon}{lag})"

    def too_short(self, count: int) -> bool:
        """Whether ``count`` bars are too few for the horizon: fewer than twice it."""
        return count < 2 * self.horizon

    def warn_short(self, counts: Mapping[Hashable, int], stacklevel: int) -> None:
        short = [key for key, count in counts.items() if count and self.too_short(count)]
        if short:
            what = (f"series of {counts[short[0]]} bars" if short == [None] else
                    f"{len(short)} symbols ({', '.join(map(repr, short[:5]))}"
                    f"{', ...' if len(short) > 5 else ''})")
            warnings.warn(f"{what} with fewer than 2 * horizon = {2 * self.horizon} bars: "
                          "no bar has a value", RuntimeWarning, stacklevel=stacklevel + 1)

    def run(self, target: np.ndarray, inputs: Sequence[np.ndarray]) -> np.ndarray:
        """Run on contiguous float64 arrays of equal length; returns a new array."""
        lib, _ = load_library()
        count = len(target)
        out = np.empty(count, dtype=np.float64)
        if count == 0:
            return out
        if self.too_short(count):
            # The library would forecast count // 2 bars ahead instead.
            out.fill(MISSING if self.keep_marker else np.nan)
            return out
        # Values past `count` mean the same to the library as `count` itself,
        # so the clamp keeps every integer within 32 bits without changing a bit.
        args = [count, min(self.window, count), min(self.horizon, count),
                target.ctypes.data, out.ctypes.data]
        args += [x.ctypes.data for x in inputs]
        args += list(self.scales)
        if self.lag is not None:
            args.append(min(self.lag, count))
        getattr(lib, self.export)(*args)  # ctypes lets go of the GIL for the call
        if not self.keep_marker:
            out[out == MISSING] = np.nan
        return out


def _wrap(result: np.ndarray, index: Any, plan: Plan, target: Any) -> Any:
    if index is None:
        return result
    name = getattr(target, "name", None) if _is_series(target) else None
    label = plan.label if name is None else f"{plan.label} of {name}"
    return _pandas().Series(result, index=index, name=label)


def _one(rule: str, target: Any, inputs: tuple, scales: Any, window: Any, horizon: Any,
         lag: Any, keep_marker: bool) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    arr, arrays, index = _series_args(target, inputs)
    plan.warn_short({None: len(arr)}, stacklevel=3)
    return _wrap(plan.run(arr, arrays), index, plan, target)


_COMMON_DOC = """
    Parameters
    ----------
    target : array_like or pandas.Series
        The series the learner is trained on, oldest bar first.
    *inputs : array_like or pandas.Series
        The input series whose values at a bar (and, with ``lag``, at the
        ``lag`` bars before it) form that bar's pattern. Without ``lag``: 2 to
        6 inputs; with ``lag``: 1 to 4. Every series must have the length of
        ``target``; Series must share one index.
    scales : sequence of float, keyword-only
        One scale per input, in the same order: one over the difference at
        which that input alone lowers an example's weight to 1/e. A scale of 0
        leaves its input out.
    window : int, keyword-only
        Number of most recent examples learnt from at every bar (at least 1;
        cut to what the series allow).
    horizon : int, keyword-only
        Bars from an example's pattern to its outcome in ``target`` (at least
        0). Series shorter than ``2 * horizon`` bars get no values, with a
        ``RuntimeWarning``.
    lag : int, optional, keyword-only
        Earlier bars added to every pattern. ``None`` (the default) compares
        one bar, ``0`` or more uses the lagged functions.
    keep_marker : bool, default False, keyword-only
        Keep the library's raw marker ``MISSING`` (3.4e+38) in bars without a
        value instead of NaN.

    Returns
    -------
    numpy.ndarray or pandas.Series
        float64, as long as ``target``. A Series (with the shared index and a
        name telling the function and its parameters) if any argument is one,
        else an array.

    Raises
    ------
    TypeError
        A series that does not hold numbers, a ``window``, ``horizon`` or
        ``lag`` that is not an integer, ``scales`` that are not numbers.
    ValueError
        Series of different lengths or with different indices, a series that
        is not one-dimensional or longer than 2**31 - 1 bars, a number of
        inputs no function takes, a number of scales other than the number of
        inputs, a ``window`` below 1 or a negative ``horizon`` or ``lag``.
    LibraryNotFoundError
        If the shared library cannot be loaded.

    Notes
    -----
    Bars that have no value are NaN: the first ``window + horizon + lag - 1``
    bars (with fewer bars than ``window + horizon + lag`` the window shrinks
    to fit and only the last bar has a value), and bars where every example's
    weight vanishes or an input is NaN. A computed NaN (a NaN target value)
    is NaN too. A computed value that equals 3.4e+38 exactly cannot be told
    from the marker and also becomes NaN; with ``keep_marker=True`` it stays.

    The inputs are converted to contiguous float64 (copying only when
    needed); the results are identical, bit for bit, to calling the library
    directly on the converted arrays. The call releases the GIL, so calls on
    several threads run in parallel.
"""


def predict(target: ArrayLike, *inputs: ArrayLike, scales: Sequence[float], window: int,
            horizon: int, lag: int | None = None,
            keep_marker: bool = False) -> np.ndarray | pd.Series:
    return _one("predict", target, inputs, scales, window, horizon, lag, keep_marker)


predict.__doc__ = """Forecast ``target`` ``horizon`` bars ahead from similar past patterns.

    At every bar the value is the mean of the target values of the ``window``
    most recent examples whose outcome is known, each weighted by
    ``exp(-D)``, where ``D`` is the sum over the pattern's values of
    ``((x_example - x_now) * scale) ** 2``.
""" + _COMMON_DOC + """
    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0, 0.01, 500)
    >>> f = tessary.predict(r, r, np.roll(r, 1), scales=[100, 100], window=100, horizon=1)
    >>> int(np.isnan(f).sum())
    100
"""


def classify(target: ArrayLike, *inputs: ArrayLike, scales: Sequence[float], window: int,
             horizon: int, lag: int | None = None,
             keep_marker: bool = False) -> np.ndarray | pd.Series:
    return _one("classify", target, inputs, scales, window, horizon, lag, keep_marker)


classify.__doc__ = """Score in [-1, 1] whether ``target`` will be above zero ``horizon`` bars ahead.

    At every bar the examples (as in :func:`predict`) fall into those whose
    target value is above zero and the others; the score is
    ``(m_pos - m_neg) / (m_pos + m_neg)`` with ``m_pos`` and ``m_neg`` the
    mean weights of the two groups: +1 when only positive examples resemble
    the current pattern, -1 when only the others do.
""" + _COMMON_DOC.replace("is NaN too", "cannot arise: a NaN target counts as not above zero") + """
    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0, 0.01, 500)
    >>> s = tessary.classify(r, r, scales=[100], window=100, horizon=1, lag=2)
    >>> bool(np.nanmax(np.abs(s)) <= 1)
    True
"""


# --------------------------------------------------------------------------
# Many symbols


@dataclass
class Job:
    """The converted arrays of one symbol."""

    key: Hashable
    target: np.ndarray
    inputs: list[np.ndarray]
    index: Any


def _keys(targets: Any) -> tuple[list, str]:
    if _is_frame(targets):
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
    if _is_frame(x):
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
    shared = {k: _Converted(*_as_float64(x, f"input {k + 1}"))
              for k, (x, xk) in enumerate(zip(inputs, kinds)) if xk is None}
    jobs = []
    for key in keys:
        args = [shared[k] if xk is None else _column(x, xk, key)
                for k, (x, xk) in enumerate(zip(inputs, kinds))]
        try:
            target, arrays, index = _series_args(_column(targets, kind, key), args)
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
        return _pandas().DataFrame({j.key: results[j.key] for j in jobs}, index=index,
                                   columns=targets.columns)
    if kind == "array":
        if not jobs:
            return np.empty(targets.shape)
        return np.column_stack([results[j.key] for j in jobs])
    return {j.key: _wrap(results[j.key], j.index, plan, _column(targets, kind, j.key))
            for j in jobs}


def _processors() -> int:
    """Processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


def _many(rule: str, targets: Many, inputs: tuple, scales: Any, window: Any, horizon: Any,
          lag: Any, keep_marker: bool, workers: int | None) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    if workers is not None:
        workers = _integer(workers, "workers", 1)
    jobs, kind, index = prepare_many(targets, inputs, plan, stacklevel=3)
    load_library()  # fail here, not in a worker thread
    run: Callable[[Job], np.ndarray] = lambda j: plan.run(j.target, j.inputs)
    workers = min(workers or _processors(), max(len(jobs), 1))
    if workers == 1:
        results = {j.key: run(j) for j in jobs}
    else:
        with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="tessary") as pool:
            results = dict(zip((j.key for j in jobs), pool.map(run, jobs)))
    return assemble(results, jobs, kind, index, plan, targets)


_MANY_DOC = """
    Parameters
    ----------
    targets : pandas.DataFrame, mapping or 2-D numpy.ndarray
        One target series per symbol: the columns of a DataFrame or a 2-D
        array, or the values of a mapping such as ``{"AAPL": series, ...}``.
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
    Each symbol is one call of the library on a thread of a pool; the calls
    release the GIL, so they run in parallel. The results are those of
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
                        + _MANY_DOC.replace("{single}", "predict"))
classify_many.__doc__ = ("Run :func:`classify` for many symbols at once, on a thread pool.\n"
                         + _MANY_DOC.replace("{single}", "classify"))
