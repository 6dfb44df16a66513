"""Nearest-pattern indicators over numpy arrays and pandas objects: one series at a time."""

from __future__ import annotations

from collections.abc import Hashable, Mapping, Sequence
from typing import TYPE_CHECKING, Any, Union

import numpy as np
import numpy.typing as npt

from .convert import series_args, wrap
from .exports import input_range
from .pieces import processors, run_calls
from .plan import MISSING, Plan, check_integer, export_name

__all__ = ["MISSING", "predict", "classify", "export_name", "ArrayLike", "Many"]

if TYPE_CHECKING:  # pandas is optional at run time
    import pandas as pd

ArrayLike = Union[npt.ArrayLike, "pd.Series"]
Many = Union["pd.DataFrame", Mapping[Hashable, Any], np.ndarray]


def _one(rule: str, target: Any, inputs: tuple, scales: Any, window: Any, horizon: Any,
         lag: Any, keep_marker: bool, threads: Any) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    threads = processors() if threads is None else check_integer(threads, "threads", 1)
    arr, arrays, index = series_args(target, inputs)
    plan.warn_short({None: len(arr)}, stacklevel=3)
    if threads == 1:
        out = plan.run(arr, arrays)
    else:  # the pieces of a long series on a pool, the bits of one call
        out = run_calls(plan, [(arr, arrays)], threads)[0]
    return wrap(out, index, plan.label, target)


_COMMON_DOC = """
    Parameters
    ----------
    target : array_like or pandas.Series
        The series the learner is trained on, oldest bar first.
    *inputs : array_like or pandas.Series
        The input series whose values at a bar (and, with ``lag``, at the
        ``lag`` bars before it) form that bar's pattern: {point} inputs
        without ``lag``, {lagged} with it. Every series must have the length of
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
    threads : int, optional, keyword-only
        Threads to share a long series: it is cut into pieces of a few
        million distance terms (bars x window x inputs x (lag + 1)), each
        computed by one library call on a thread pool. The default is the
        number of processors this process may use; ``1`` makes one library
        call on the calling thread (the choice when the calls already run on
        a pool of their own). The values are the same bits either way.

    Returns
    -------
    numpy.ndarray or pandas.Series
        float64, as long as ``target``. A Series (with the shared index and a
        name telling the function and its parameters) if any argument is one,
        else an array.

    Raises
    ------
    TypeError
        A series that does not hold numbers, a ``window``, ``horizon``,
        ``lag`` or ``threads`` that is not an integer, ``scales`` that are
        not numbers.
    ValueError
        Series of different lengths or with different indices, a series that
        is not one-dimensional or longer than 2**31 - 1 bars, a number of
        inputs no function takes, a number of scales other than the number of
        inputs, a ``window`` or ``threads`` below 1 or a negative
        ``horizon`` or ``lag``.
    LibraryNotFoundError
        If the shared library cannot be loaded.

    Notes
    -----
    Bars that have no value are NaN: the first ``window + horizon + lag - 1``
    bars (with fewer bars than ``window + horizon + lag`` the window shrinks
    to fit and only the last bar has a value), and bars where every example's
    weight vanishes or an input is NaN. A computed NaN (a NaN target value)
    {nan_target}. A computed value that equals 3.4e+38 exactly cannot be told
    from the marker and also becomes NaN; with ``keep_marker=True`` it stays.

    The inputs are converted to contiguous float64 (copying only when
    needed); the results are identical, bit for bit, to calling the library
    directly on the converted arrays. The library calls release the GIL, so
    calls on several threads run in parallel too. A series is cut into
    pieces only when ``threads`` is above 1 and it is long enough (with
    ``window`` 250 and two inputs, from about 8,000 bars); every piece
    carries the bars its first value learns from, so each value is that of
    one call over the whole series.
"""


# What the two rules' documentation says differently.
_RULE_DOC = {
    "predict": {"nan_target": "is NaN too"},
    "classify": {"nan_target": "cannot arise: a NaN target counts as not above zero"},
}


def _common_doc(rule: str) -> str:
    """The parameters' documentation of ``rule``, the input counts from the export table."""
    point, lagged = (input_range(rule, lag) for lag in (False, True))
    return _COMMON_DOC.format(point=f"{point[0]} to {point[1]}",
                              lagged=f"{lagged[0]} to {lagged[1]}", **_RULE_DOC[rule])


def predict(target: ArrayLike, *inputs: ArrayLike, scales: Sequence[float], window: int,
            horizon: int, lag: int | None = None, keep_marker: bool = False,
            threads: int | None = None) -> np.ndarray | pd.Series:
    return _one("predict", target, inputs, scales, window, horizon, lag, keep_marker, threads)


predict.__doc__ = """Forecast ``target`` ``horizon`` bars ahead from similar past patterns.

    At every bar the value is the mean of the target values of the ``window``
    most recent examples whose outcome is known, each weighted by
    ``exp(-D)``, where ``D`` is the sum over the pattern's values of
    ``((x_example - x_now) * scale) ** 2``.
""" + _common_doc("predict") + """
    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0, 0.01, 500)
    >>> f = tessary.predict(r, r, np.roll(r, 1), scales=[100, 100], window=100, horizon=1)
    >>> int(np.isnan(f).sum())
    100
"""


def classify(target: ArrayLike, *inputs: ArrayLike, scales: Sequence[float], window: int,
             horizon: int, lag: int | None = None, keep_marker: bool = False,
             threads: int | None = None) -> np.ndarray | pd.Series:
    return _one("classify", target, inputs, scales, window, horizon, lag, keep_marker, threads)


classify.__doc__ = """Score in [-1, 1] whether ``target`` will be above zero ``horizon`` bars ahead.

    At every bar the examples (as in :func:`predict`) fall into those whose
    target value is above zero and the others; the score is
    ``(m_pos - m_neg) / (m_pos + m_neg)`` with ``m_pos`` and ``m_neg`` the
    mean weights of the two groups: +1 when only positive examples resemble
    the current pattern, -1 when only the others do.
""" + _common_doc("classify") + """
    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0, 0.01, 500)
    >>> s = tessary.classify(r, r, scales=[100], window=100, horizon=1, lag=2)
    >>> bool(np.nanmax(np.abs(s)) <= 1)
    True
"""
