"""How good a forecast is, out of sample, beside two naive ones, with honest standard errors.

Every sum is ``math.fsum`` (exact, then rounded once), so a figure has the
same bits whatever numpy's vector code path; the sweep's choice of a setting
cannot flip between machines on a last-bit tie.
"""

from __future__ import annotations

import math
from collections.abc import Hashable
from typing import TYPE_CHECKING, Any

import numpy as np

from .convert import as_float64, pandas
from .plan import check_integer

__all__ = ["FIGURES", "METRICS", "evaluate", "plot_evaluation", "figures", "score", "baselines",
           "usable", "table"]

if TYPE_CHECKING:  # pandas is optional at run time
    import pandas as pd

#: The columns of :func:`evaluate`, in order.
FIGURES = ("n", "hit", "hit_se", "pearson", "pearson_se", "spearman", "spearman_se",
           "mean_up", "mean_up_se", "mean_down", "mean_down_se", "mean_signed",
           "mean_signed_se", "up_share")

#: The figures a sweep can rank settings by; higher is better for each.
METRICS = ("hit", "pearson", "spearman", "mean_signed")

ALWAYS_UP, LAST_OUTCOME = "always up", "last outcome"


def _mean(z: np.ndarray) -> float:
    return math.fsum(z.tolist()) / len(z) if len(z) else math.nan


def _mean_and_se(z: np.ndarray, horizon: int) -> tuple[float, float]:
    """The mean of ``z`` and its standard error, ``z`` counted as ``len(z) / horizon``
    independent draws (sample standard deviation over the square root of that)."""
    n = len(z)
    m = _mean(z)
    if n < 2:
        return m, math.nan
    d = z - m
    sd = math.sqrt(math.fsum((d * d).tolist()) / (n - 1))
    return m, sd * math.sqrt(horizon / n)


def _correlation(x: np.ndarray, y: np.ndarray) -> float:
    if len(x) < 2:
        return math.nan
    dx, dy = x - _mean(x), y - _mean(y)
    sxx, syy = math.fsum((dx * dx).tolist()), math.fsum((dy * dy).tolist())
    if sxx == 0 or syy == 0:  # a constant forecast has no correlation
        return math.nan
    r = math.fsum((dx * dy).tolist()) / math.sqrt(sxx * syy)
    return min(1.0, max(-1.0, r))


def _ranks(x: np.ndarray) -> np.ndarray:
    """Ranks 1..n, tied values sharing the mean of their ranks."""
    order = np.argsort(x, kind="stable")
    sorted_x = x[order]
    starts = np.flatnonzero(np.r_[True, sorted_x[1:] != sorted_x[:-1]])
    stops = np.r_[starts[1:], len(x)]
    ranks = np.empty(len(x))
    ranks[order] = np.repeat((starts + stops + 1) / 2, stops - starts)
    return ranks


def _correlation_se(r: float, n_eff: float) -> float:
    return math.sqrt((1 - r * r) / (n_eff - 2)) if n_eff > 2 and math.isfinite(r) else math.nan


def score(metric: str, values: np.ndarray, outcome: np.ndarray) -> float:
    """One figure of :data:`METRICS` for aligned finite ``values`` and ``outcome``."""
    if metric == "hit":
        return _mean(((values > 0) == (outcome > 0)).astype(np.float64))
    if metric == "pearson":
        return _correlation(values, outcome)
    if metric == "spearman":
        return _correlation(_ranks(values), _ranks(outcome)) if len(values) else math.nan
    return _mean(np.where(values > 0, outcome, -outcome))


def figures(values: np.ndarray, outcome: np.ndarray, horizon: int) -> dict[str, float]:
    """The figures of :func:`evaluate` for aligned finite ``values`` and ``outcome``."""
    n = len(values)
    up = values > 0
    n_eff = n / horizon
    out: dict[str, float] = {"n": n}
    out["hit"], out["hit_se"] = _mean_and_se((up == (outcome > 0)).astype(np.float64), horizon)
    for metric in ("pearson", "spearman"):
        out[metric] = score(metric, values, outcome)
        out[metric + "_se"] = _correlation_se(out[metric], n_eff)
    out["mean_up"], out["mean_up_se"] = _mean_and_se(outcome[up], horizon)
    out["mean_down"], out["mean_down_se"] = _mean_and_se(outcome[~up], horizon)
    out["mean_signed"], out["mean_signed_se"] = _mean_and_se(np.where(up, outcome, -outcome),
                                                             horizon)
    out["up_share"] = _mean(up.astype(np.float64))
    return out


def usable(values: np.ndarray, target: np.ndarray, horizon: int, start: int = 0,
           stop: int | None = None) -> np.ndarray:
    """The bars i in ``[start, stop)`` whose value, last outcome ``target[i]`` and outcome
    ``target[i + horizon]`` are all known."""
    count = len(target)
    stop = count if stop is None else min(stop, count)
    bars = np.arange(max(start, 0), max(min(stop, count - horizon), 0))
    keep = (np.isfinite(values[bars]) & np.isfinite(target[bars])
            & np.isfinite(target[bars + horizon]))
    return bars[keep]


def baselines(target: np.ndarray, bars: np.ndarray, horizon: int) -> dict[str, dict]:
    """The naive forecasts' figures on ``bars``: always up, and the sign of the last outcome."""
    outcome = target[bars + horizon]
    return {ALWAYS_UP: figures(np.ones(len(bars)), outcome, horizon),
            LAST_OUTCOME: figures(target[bars], outcome, horizon)}


def table(rows: dict[Hashable, dict]) -> "pd.DataFrame":
    """Rows of figures as a DataFrame with the columns in :data:`FIGURES` order."""
    pd = _pandas()
    frame = pd.DataFrame.from_dict(rows, orient="index", columns=list(FIGURES))
    return frame.astype({"n": np.int64})


def _pandas():
    pd = pandas()
    if pd is None:
        import pandas as pd
    return pd


def check_horizon(horizon: Any) -> int:
    return check_integer(horizon, "horizon", 1)


def aligned(values: Any, target: Any) -> tuple[np.ndarray, np.ndarray, Any]:
    """``values`` and ``target`` as float64 arrays of one length, and the index if any."""
    v, vi = as_float64(values, "values")
    t, ti = as_float64(target, "target")
    if len(v) != len(t):
        raise ValueError(f"values has {len(v)} bars but target has {len(t)}; "
                         "they must be the same bars")
    if vi is not None and ti is not None and not vi.equals(ti):
        raise ValueError("values and target are Series with different indices; align them first")
    return v, t, vi if vi is not None else ti


def evaluate(values: Any, target: Any, horizon: int, *,
             name: str = "values") -> "pd.DataFrame":
    """Score a forecast against what followed, beside two naive forecasts.

    The value at bar ``i`` is taken as a forecast of the outcome
    ``target[i + horizon]``, the way :func:`predict` and :func:`classify`
    write their values: above 0 says up, anything else says down.

    Parameters
    ----------
    values : array_like or pandas.Series
        The forecasts (or scores), NaN where there is none.
    target : array_like or pandas.Series
        The series forecast, as given to :func:`predict`: the same bars as
        ``values``.
    horizon : int
        Bars from a forecast to its outcome (at least 1).
    name : str, default "values", keyword-only
        The label of the forecast's row.

    Returns
    -------
    pandas.DataFrame
        Three rows: ``name``, ``"always up"`` (a forecast of +1 at every bar)
        and ``"last outcome"`` (the last outcome known at the bar,
        ``target[i]``, as the forecast). Columns:

        - ``n``: the bars scored: those with a value, a known last outcome
          and a known outcome, the same bars for all three rows;
        - ``hit``: the share of bars where up was said and the outcome is
          above 0, or down was said and it is not;
        - ``pearson``, ``spearman``: the correlation of the values with the
          outcomes, and of their ranks (NaN for a constant forecast);
        - ``mean_up``, ``mean_down``: the mean outcome on the bars that
          said up, and on those that said down;
        - ``mean_signed``: the mean outcome of acting on the sign, +outcome
          where up was said and -outcome elsewhere;
        - ``up_share``: the share of bars that said up;
        - ``*_se``: the standard error of the figure before it.

    Raises
    ------
    TypeError, ValueError
        Series that do not hold numbers, differ in length or index; a
        ``horizon`` that is not an integer of at least 1.

    Notes
    -----
    Outcomes ``horizon`` bars ahead overlap: the outcomes of neighbouring
    bars share ``horizon - 1`` bars of the target, so ``n`` bars hold only
    about ``n / horizon`` independent outcomes. Every standard error counts
    them as such (an effective sample of ``n_eff = n / horizon``): for a mean
    (``hit``, ``mean_*``) it is the sample standard deviation of the per-bar
    quantity over ``sqrt(n_eff)`` (with ``n_up / horizon`` and ``n_down /
    horizon`` for ``mean_up`` and ``mean_down``); for a correlation ``r`` it
    is ``sqrt((1 - r**2) / (n_eff - 2))``. For overlapping sums of
    independent returns this is the variance of the mean to first order; it
    does not widen for dependence beyond the overlap (volatility clusters,
    trends), so read a figure within two standard errors of a baseline as no
    evidence either way.

    Every sum is exact and rounded once (``math.fsum``): the figures are the
    same bits on every machine.

    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0.001, 0.01, 600)
    >>> f = tessary.predict(r, r, np.roll(r, 1), scales=[100, 100], window=100, horizon=1)
    >>> table = tessary.evaluate(f, r, 1)
    >>> list(table.index)
    ['values', 'always up', 'last outcome']
    >>> int(table.loc["values", "n"])
    499
    """
    horizon = check_horizon(horizon)
    v, t, _ = aligned(values, target)
    bars = usable(v, t, horizon)
    rows = {name: figures(v[bars], t[bars + horizon], horizon)}
    rows.update(baselines(t, bars, horizon))
    return table(rows)


def plot_evaluation(values: Any, target: Any, horizon: int, *, ax: Any = None,
                    name: str = "values") -> Any:
    """Draw the cumulative outcome of acting on the sign of ``values``, beside the baselines.

    At every bar scored by :func:`evaluate` a position of ``1 / horizon`` is
    taken up (down) when the value says up (down) and held for ``horizon``
    bars, so that ``horizon`` overlapping positions make one unit: the line
    is the running sum of ``±outcome / horizon``. The naive forecasts
    (always up, the sign of the last outcome) are drawn the same way.

    Parameters
    ----------
    values, target, horizon, name
        As in :func:`evaluate`.
    ax : matplotlib.axes.Axes, optional, keyword-only
        Where to draw; a new figure by default.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on; the x axis is the Series' index when given one,
        else the bar number.
    """
    horizon = check_horizon(horizon)
    v, t, index = aligned(values, target)
    bars = usable(v, t, horizon)
    if ax is None:
        import matplotlib.pyplot as plt
        _, ax = plt.subplots(figsize=(9, 4.5))
    x = np.asarray(index)[bars] if index is not None else bars
    outcome = t[bars + horizon]
    for label, said, style in ((name, v[bars], {"color": "tab:blue", "lw": 1.4}),
                               (ALWAYS_UP, np.ones(len(bars)), {"color": "grey", "lw": 1}),
                               (LAST_OUTCOME, t[bars], {"color": "tab:orange", "lw": 1})):
        acted = np.where(said > 0, outcome, -outcome) / horizon
        ax.plot(x, np.cumsum(acted), label=label, **style)
    ax.axhline(0, color="black", lw=0.6)
    ax.set_ylabel(f"cumulative outcome, acting on the sign ({horizon}-bar positions)")
    ax.legend(loc="upper left")
    ax.grid(True, alpha=0.3)
    return ax
