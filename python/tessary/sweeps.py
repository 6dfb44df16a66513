"""Parameter sweeps: every combination of settings on the thread pool, chosen honestly.

The bars are split in time. Settings are ranked on the first part only, using
the outcomes known before the split, and the chosen one is reported on the
rest, which it never saw. The best of many settings on the data that chose it
is biased upwards; its figure on later data is not.
"""

from __future__ import annotations

import math
from collections.abc import Hashable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from .convert import is_frame, series_args
from .evaluation import (ALWAYS_UP, LAST_OUTCOME, _pandas, baselines,
                         figures, score, table, usable)
from .many import Job, prepare_many
from .pieces import processors, run_plans
from .plan import check_integer
from .sweep_plan import PARTS, SweepPlan
from .sweep_plot import plot_sweep

__all__ = ["sweep", "Sweep", "SweepPlan", "PARTS"]

if TYPE_CHECKING:  # pandas is optional at run time
    import pandas as pd


def _best(scores: Sequence[float]) -> int:
    """The highest score, the first in grid order on a tie; NaN ranks last."""
    order = _ranking(scores)
    return int(order[0])


def _ranking(scores: Sequence[float]) -> np.ndarray:
    s = np.asarray(scores, dtype=np.float64)
    return np.lexsort((np.arange(len(s)), -np.where(np.isnan(s), -np.inf, s), np.isnan(s)))


class Sweep:
    """The values of every setting over one series, and the honest choice among them.

    Made by :func:`sweep`. ``values`` is the DataFrame of the values, one
    column per setting; :meth:`evaluate` scores every setting on both parts
    of the bars, :meth:`summary` tells the chosen setting's result beside the
    naive forecasts, :meth:`plot` draws the figure over two parameters.
    """

    def __init__(self, plan: SweepPlan, outputs: Sequence[np.ndarray], target: np.ndarray,
                 index: Any, symbol: Hashable = None):
        pd = _pandas()
        self.plan, self.target, self.symbol = plan, target, symbol
        self._outputs = list(outputs)
        columns = pd.MultiIndex.from_tuples(plan.keys, names=list(plan.names))
        self.values: pd.DataFrame = pd.DataFrame(
            np.column_stack(self._outputs) if self._outputs else np.empty((len(target), 0)),
            index=index, columns=columns)
        self.count = len(target)
        #: The first bar of the out-of-sample part.
        self.cut = math.floor(plan.split * self.count)
        self._table = None
        self._walk = None

    def __repr__(self) -> str:
        return (f"<Sweep of {self.tried} settings over {self.count} bars, split at bar "
                f"{self.cut}; chosen by {self.plan.metric}: "
                f"{self.plan.label(self.chosen_position)}>")

    @property
    def tried(self) -> int:
        """The number of settings tried."""
        return len(self.plan.keys)

    def _bars(self, k: int, part: str) -> np.ndarray:
        h = self.plan.plans[k].horizon
        if part == PARTS[0]:  # outcomes known before the first out-of-sample bar
            return usable(self._outputs[k], self.target, h, 0, self.cut - h)
        return usable(self._outputs[k], self.target, h, self.cut)

    def evaluate(self) -> "pd.DataFrame":
        """Every setting's figures on both parts, one row per setting.

        Returns
        -------
        pandas.DataFrame
            Indexed by the settings (a MultiIndex of the parameters, in the
            order of ``values``' columns). The columns are a MultiIndex
            (part, figure): for ``"in_sample"`` and ``"out_of_sample"`` every
            figure of :func:`tessary.evaluate`, and ``("in_sample", "rank")``,
            the setting's place by the in-sample ``metric`` (1: chosen).
            ``attrs`` holds ``tried`` (the number of settings), ``metric`` and
            ``chosen`` (the chosen setting's index).
        """
        if self._table is None:
            pd = _pandas()
            parts = {}
            for part in PARTS:
                rows = {}
                for k in range(self.tried):
                    bars = self._bars(k, part)
                    h = self.plan.plans[k].horizon
                    rows[k] = figures(self._outputs[k][bars], self.target[bars + h], h)
                parts[part] = table(rows)
            ranks = np.empty(self.tried, dtype=np.int64)
            ranks[_ranking(parts[PARTS[0]][self.plan.metric].to_numpy())] = np.arange(
                1, self.tried + 1)
            parts[PARTS[0]].insert(0, "rank", ranks)
            frame = pd.concat(parts, axis=1)
            frame.index = self.values.columns
            frame.attrs.update(tried=self.tried, metric=self.plan.metric,
                               chosen=self.plan.keys[self.chosen_position])
            self._table = frame
        return self._table.copy()

    @property
    def chosen_position(self) -> int:
        """The chosen setting's position in grid order."""
        if self._table is not None:
            return int(np.argmin(self._table[(PARTS[0], "rank")].to_numpy()))
        return _best([self._score(k, PARTS[0]) for k in range(self.tried)])

    def _score(self, k: int, part: str) -> float:
        bars = self._bars(k, part)
        h = self.plan.plans[k].horizon
        return score(self.plan.metric, self._outputs[k][bars], self.target[bars + h])

    @property
    def chosen(self) -> dict:
        """The setting with the best in-sample ``metric``, as ``{parameter: value}``."""
        return dict(zip(self.plan.names, self.plan.keys[self.chosen_position]))

    def walk_forward(self) -> tuple["pd.DataFrame", np.ndarray]:
        """The walk-forward choices and the values they stitch together.

        Returns
        -------
        (pandas.DataFrame, numpy.ndarray)
            One row per re-choice: the bar it takes effect at (``bar``), the
            setting's parameters and its ``metric`` on the bars before; and
            the values of the chosen settings, each from its re-choice to the
            next, NaN before the split.

        Raises
        ------
        ValueError
            If the sweep was made without ``walk_forward``.
        """
        step = self.plan.walk_forward
        if step is None:
            raise ValueError("this sweep was made without walk_forward")
        if self._walk is None:
            pd = _pandas()
            h = self.plan.plans[0].horizon
            stitched = np.full(self.count, np.nan)
            rows = []
            for t in range(self.cut, self.count, step):
                # only outcomes known before bar t: bar i's is known at bar i + h
                scores = []
                for k in range(self.tried):
                    bars = usable(self._outputs[k], self.target, h, 0, t - h)
                    scores.append(score(self.plan.metric, self._outputs[k][bars],
                                        self.target[bars + h]))
                k = _best(scores)
                stitched[t:t + step] = self._outputs[k][t:t + step]
                rows.append((t, *self.plan.keys[k], scores[k]))
            self._walk = (pd.DataFrame(rows, columns=["bar", *self.plan.names,
                                                       self.plan.metric]), stitched)
        frame, stitched = self._walk
        return frame.copy(), stitched.copy()

    def summary(self) -> "pd.DataFrame":
        """The chosen setting's out-of-sample result beside the naive forecasts.

        Returns
        -------
        pandas.DataFrame
            Rows: ``"chosen: <setting>"``, ``"walk-forward (every N bars)"``
            with ``walk_forward``, ``"always up"`` and ``"last outcome"``.
            Columns: ``tried`` (settings the row was chosen from),
            ``in_sample`` (the ``metric`` on the bars that chose: the best of
            ``tried``, so biased upwards), ``out_of_sample`` with its standard
            error ``out_of_sample_se`` and its number of bars ``n``. The
            baselines are scored on the chosen setting's bars; ``attrs``
            holds ``metric``.
        """
        metric = self.plan.metric
        k = self.chosen_position
        h = self.plan.plans[k].horizon
        rows = {}
        inside, outside = self._bars(k, PARTS[0]), self._bars(k, PARTS[1])
        chosen_in = figures(self._outputs[k][inside], self.target[inside + h], h)
        chosen_out = figures(self._outputs[k][outside], self.target[outside + h], h)
        rows[f"chosen: {self.plan.label(k)}"] = (self.tried, chosen_in[metric], chosen_out)
        if self.plan.walk_forward is not None:
            _, stitched = self.walk_forward()
            bars = usable(stitched, self.target, h, self.cut)
            rows[f"walk-forward (every {self.plan.walk_forward} bars)"] = (
                self.tried, math.nan, figures(stitched[bars], self.target[bars + h], h))
        base_in, base_out = baselines(self.target, inside, h), baselines(self.target, outside, h)
        for name in (ALWAYS_UP, LAST_OUTCOME):
            rows[name] = (1, base_in[name][metric], base_out[name])
        pd = _pandas()
        frame = pd.DataFrame(
            [(tried, inside_, out[metric], out[metric + "_se"], out["n"])
             for tried, inside_, out in rows.values()],
            index=list(rows), columns=["tried", "in_sample", "out_of_sample",
                                       "out_of_sample_se", "n"])
        frame.attrs["metric"] = metric
        return frame

    def plot(self, x: str, y: str, *, fig: Any = None) -> Any:
        """Heatmaps of the ``metric`` over parameters ``x`` and ``y``, in and out of sample
        (:func:`tessary.sweep_plot.plot_sweep`)."""
        return plot_sweep(self, x, y, fig=fig)


def prepare(target: Any, inputs: Sequence[Any], rule: str, window: Any, horizon: Any,
            scales: Any, lag: Any, metric: str, split: Any, walk_forward: Any,
            stacklevel: int) -> tuple[SweepPlan, list[Job], bool]:
    """Check the arguments and convert the series: the sweep plan, one job per symbol,
    and whether ``target`` holds many symbols."""
    plan = SweepPlan.build(rule, len(inputs), window, horizon, scales, lag, metric, split,
                           walk_forward)
    if is_frame(target) or isinstance(target, Mapping) or (
            isinstance(target, np.ndarray) and target.ndim == 2):
        jobs, _, _ = prepare_many(target, inputs, plan.longest_horizon, stacklevel + 1)
        return plan, jobs, True
    arr, arrays, index = series_args(target, inputs)
    plan.longest_horizon.warn_short({None: len(arr)}, stacklevel + 1)
    return plan, [Job(None, arr, arrays, index)], False


def finish(plan: SweepPlan, jobs: Sequence[Job], outputs: Sequence[np.ndarray],
           many: bool) -> Any:
    """The Sweep of each job from its outputs, setting by setting, job after job."""
    settings = len(plan.plans)
    done = {j.key: Sweep(plan, outputs[n * settings:(n + 1) * settings], j.target, j.index,
                         j.key) for n, j in enumerate(jobs)}
    return done if many else done[None]


def sweep(target: Any, *inputs: Any, rule: str = "predict", window: Any, horizon: Any,
          scales: Any, lag: Any = None, metric: str = "hit", split: float = 2 / 3,
          walk_forward: int | None = None, workers: int | None = None) -> Any:
    """Run every combination of settings, and choose one honestly.

    Parameters
    ----------
    target, *inputs
        As in :func:`predict`; or, for many symbols, as in
        :func:`predict_many` (a DataFrame, a mapping or a 2-D array of
        targets, inputs per symbol or shared).
    rule : {"predict", "classify"}, default "predict", keyword-only
        The indicator swept.
    window, horizon : int or list of int, keyword-only
        The values tried. ``horizon`` must be at least 1: a setting is
        scored on outcomes after its bar.
    scales : number, sequence, or list of them, keyword-only
        The scale settings tried: each number gives every input that scale,
        each sequence gives one scale per input. ``[0.25, 0.5, 1]`` tries
        three settings; ``[[0.5, 2]]`` one, with two inputs.
    lag : int or list of int, optional, keyword-only
        The lags tried; None (the default) uses the functions without a lag.
    metric : {"hit", "pearson", "spearman", "mean_signed"}, default "hit"
        The figure of :func:`evaluate` the settings are ranked by (higher is
        better; NaN ranks last, a tie goes to the first in grid order).
    split : float, default 2/3, keyword-only
        The share of the bars, from the oldest, that chooses the setting.
        The rest reports it.
    walk_forward : int, optional, keyword-only
        Also re-choose every ``walk_forward`` bars from the split on, each
        time on all the outcomes known before (one horizon only).
    workers : int, optional, keyword-only
        Threads; by default the number of processors.

    Returns
    -------
    Sweep or dict of Sweep
        A :class:`Sweep` (``.values``: one column per setting under a
        MultiIndex of the parameters ``window``, ``horizon``, ``scale`` and,
        with ``lag``, ``lag``; ``.evaluate()``: one row per setting;
        ``.summary()``: the chosen setting out of sample beside the naive
        forecasts); for many symbols, a dict of them by symbol.

    Raises
    ------
    TypeError, ValueError
        As :func:`predict` does for each setting; an empty list of values, a
        setting listed twice, an unknown ``metric``, a ``split`` outside
        (0, 1), ``lag`` mixing None with integers, ``walk_forward`` with
        several horizons. All checked before the first call.

    Notes
    -----
    Every setting (of every symbol) is one call of the library on a thread
    pool; the calls release the GIL and run in parallel. Each column is,
    bit for bit, the value of a single :func:`predict` (or
    :func:`classify`) call with that setting.

    The split is in time: the first ``floor(split * len(target))`` bars
    form the in-sample part, the rest the out-of-sample part. A setting is
    ranked on the in-sample bars whose outcome ``horizon`` bars ahead is
    known before the first out-of-sample bar, so nothing from the
    out-of-sample part (values, inputs or outcomes) reaches the choice, and
    the chosen setting is reported on bars it never saw.

    Why the in-sample best is biased upwards: each setting's in-sample
    figure is its true merit plus luck, the noise of a finite sample. Picking
    the largest of many such figures picks the settings whose luck was good
    as much as those whose merit is; on new data the luck does not repeat.
    The more settings tried, and the more alike their merit, the more of the
    best figure is luck: with a hundred settings of no merit at all, the best
    lies some two and a half standard errors above the truth. Only the
    out-of-sample figure of the chosen setting estimates what the choice is
    worth; compare it, with its standard error, to the baselines.

    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0.0005, 0.01, 900)
    >>> s = tessary.sweep(r, r, np.roll(r, 1), window=[50, 100], horizon=1,
    ...                   scales=[50, 100, 200])
    >>> s.values.shape
    (900, 6)
    >>> s.summary().loc[:, "tried"].tolist()
    [6, 1, 1]
    """
    plan, jobs, many = prepare(target, inputs, rule, window, horizon, scales, lag, metric,
                               split, walk_forward, stacklevel=2)
    if workers is not None:
        workers = check_integer(workers, "workers", 1)
    outputs = run_plans([(p, j.target, j.inputs) for j in jobs for p in plan.plans],
                        workers or processors())
    return finish(plan, jobs, outputs, many)
