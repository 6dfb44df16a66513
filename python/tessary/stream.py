"""Live bars: one indicator on one symbol, fed a bar at a time.

On a series long enough that the library cuts neither the window nor the
horizon (``Plan.tail`` bars), the value at a bar depends only on the last
``lookback + 1`` bars. So a new bar's value is the newest value of one call
over the last ``tail`` bars: bit for bit what one call over the whole history
gives at that bar, however long that history grows. Those bars, in a ring, are
all the state. The bars before ``lookback`` have no value, as in that call.
"""

from __future__ import annotations

import ctypes
import math
import numbers
from collections.abc import Sequence
from typing import Any

import numpy as np

from ._library import load_library
from .convert import series_args, wrap
from .exports import EXPORTS, RULES
from .pieces import processors, run_calls
from .plan import INT32_MAX, MISSING, Plan

__all__ = ["Stream"]

# A ring holds a call's span and this many bars more: once full, the newest
# span is moved to its front. The call's arguments for each column the
# newest bar can be in are built once, so few columns keep them few.
_SLACK = 64

_STATE_VERSION = 1


class Stream:
    """One indicator on one symbol, fed one completed bar at a time.

    ``Stream(rule, inputs, scales=..., window=..., horizon=..., lag=None)``
    takes the arguments of :func:`tessary.predict` (``rule="predict"``) or
    :func:`tessary.classify` (``rule="classify"``) without the series:
    ``inputs`` is their number, or their names (then the values may be given
    by name too). The value it returns for a bar is, bit for bit, the value
    at that bar of one ``predict``/``classify`` call over the whole history,
    NaN inputs included, as long as that history is long enough that the
    library cuts nothing (``max(window + horizon + lag, 2 * horizon)``
    bars): NaN for the first :attr:`lookback` bars, then the call's value
    (NaN where it has none). A shorter history's call cuts its window or
    horizon (see :func:`tessary.lookback`); a backtest over the later, full
    history never shows those values, so the stream does not either.

    Each bar costs one library call over the last ``window + horizon + lag``
    bars or so, which computes that bar alone, whatever the length of the
    history, and the handle holds only those bars. Pickling saves them; :meth:`from_history` seeds a
    handle from a history without computing its values. A handle is not
    meant to be used from two threads at once.

    Examples
    --------
    >>> import numpy as np, tessary
    >>> r = np.random.default_rng(1).normal(0, 0.01, 300)
    >>> live = tessary.Stream("predict", ["own", "index"], scales=[100, 100],
    ...                       window=100, horizon=1)
    >>> values = [live.update(r[i], r[i], r[i - 1] if i else 0.0) for i in range(300)]
    >>> batch = tessary.predict(r, r, np.r_[0.0, r[:-1]], scales=[100, 100],
    ...                         window=100, horizon=1)
    >>> bool(np.array_equal(values, batch, equal_nan=True))
    True
    """

    def __init__(self, rule: str, inputs: int | Sequence[str], *, scales: Sequence[float],
                 window: int, horizon: int, lag: int | None = None,
                 keep_marker: bool = False):
        if rule not in RULES:
            raise ValueError(f"rule must be one of {', '.join(map(repr, RULES))}, got {rule!r}")
        names = None
        if isinstance(inputs, numbers.Integral) and not isinstance(inputs, (bool, np.bool_)):
            count = int(inputs)
        elif isinstance(inputs, Sequence) and not isinstance(inputs, (str, bytes)):
            names = tuple(inputs)
            if not all(isinstance(n, str) for n in names) or len(set(names)) != len(names):
                raise ValueError(f"input names must be distinct strings, got {inputs!r}")
            count = len(names)
        else:
            raise TypeError("inputs must be the number of inputs or a sequence of their names, "
                            f"got {type(inputs).__name__}")
        self._setup(Plan.build(rule, count, scales, window, horizon, lag, keep_marker), names)

    def _setup(self, plan: Plan, names: tuple[str, ...] | None) -> None:
        """An empty ring for ``plan``: no bar seen."""
        lib, _ = load_library()
        span = plan.tail  # bars of one call, which computes the newest alone
        if span > INT32_MAX:
            raise ValueError(f"window {plan.window}, horizon {plan.horizon} and lag "
                             f"{plan.lag or 0} need calls over {span} bars, more than one "
                             f"call takes ({INT32_MAX})")
        self._plan, self._names = plan, names
        self._fill = MISSING if plan.keep_marker else math.nan
        self._span = span
        self._rows = 1 + len(plan.scales)  # the target, then the inputs
        self._cap = span + _SLACK
        # A ctypes array: its items are written fastest, and writing refuses
        # what is not a number; the numpy view serves the moves of many bars.
        self._cells = (ctypes.c_double * (self._rows * self._cap))()
        self._ring = np.ctypeslib.as_array(self._cells).reshape(self._rows, self._cap)
        # A bar's values are the cells column, column + cap, ... before this.
        self._cells_end = self._rows * self._cap
        # The bars before the first are zeros: no computed value reads them.
        self._end = span - 1  # one past the newest bar's column
        self._bars = 0
        self._lookback = plan.lookback
        self._out = (ctypes.c_double * span)()
        # A function without declared arguments, called with ctypes objects
        # (ints pass as C ints): a third of the time of converting each
        # argument.
        self._fn = lib[plan.export]
        self._fn.restype = None
        base = ctypes.addressof(self._cells)
        head = [span, min(plan.window, span), min(plan.horizon, span)]
        out = ctypes.c_void_p(ctypes.addressof(self._out))
        scales = [ctypes.c_double(x) for x in plan.scales]
        lag = [] if plan.lag is None else [min(plan.lag, span)]
        # _calls[c]: the arguments for the newest bar in column c, the rows'
        # pointers at the call's first bar (None where the newest never is).
        self._calls = [None] * (span - 1)
        for first in range(self._cap - span + 1):
            rows = [ctypes.c_void_p(base + 8 * (r * self._cap + first))
                    for r in range(self._rows)]
            self._calls.append(tuple(head + [rows[0], out] + rows[1:] + scales + lag))
        self._inputs = self._rows - 1
        self._newest = span - 1  # the new bar's value in _out

    # ----------------------------------------------------------------------
    # What a stream is

    @property
    def lookback(self) -> int:
        """Bars without a value before the first one (:func:`tessary.lookback`)."""
        return self._plan.lookback

    @property
    def bars(self) -> int:
        """Bars appended so far; the next one is bar ``bars``."""
        return self._bars

    @property
    def names(self) -> tuple[str, ...] | None:
        """The inputs' names, if the stream was given them."""
        return self._names

    @property
    def label(self) -> str:
        """The library function and its parameters, e.g. ``Predict2(window=250, horizon=1)``."""
        return self._plan.label

    def __repr__(self) -> str:
        return f"<tessary.Stream {self.label}, {self._bars} bars>"

    # ----------------------------------------------------------------------
    # Bars in

    def _ordered(self, inputs: tuple, named: dict) -> tuple:
        """The inputs in their order, given in order or by name."""
        if named:
            if self._names is None:
                raise TypeError("this stream's inputs have no names: give them in order")
            if inputs:
                raise TypeError("give the inputs in order or by name, not both")
            unknown = sorted(set(named) - set(self._names))
            missing = [n for n in self._names if n not in named]
            if unknown or missing:
                raise TypeError(f"the inputs are {', '.join(self._names)}"
                                + (f"; unknown: {', '.join(unknown)}" if unknown else "")
                                + (f"; missing: {', '.join(missing)}" if missing else ""))
            inputs = tuple(named[n] for n in self._names)
        if len(inputs) != self._rows - 1:
            raise TypeError(f"{self._plan.export} takes {self._rows - 1} input(s), "
                            f"got {len(inputs)}")
        return inputs

    def _move(self) -> int:
        """Moves the newest span but one to the ring's front; returns the next column."""
        keep = self._span - 1
        self._ring[:, :keep] = self._ring[:, self._end - keep:self._end]
        self._end = keep
        return keep

    def _refuse(self, target: Any, inputs: tuple) -> None:
        """Raises a TypeError naming the first value that is not a real number."""
        for what, x in zip(["target", *(self._names or [f"input {k}" for k in
                                                         range(1, self._rows)])],
                           (target, *inputs)):
            if not isinstance(x, numbers.Real):
                raise TypeError(f"{what} must be a real number, got "
                                f"{type(x).__name__}") from None

    def update(self, target: float, *inputs: float, **named: float) -> float:
        """Append one completed bar and return its value (NaN where it has none).

        ``target`` and the inputs are the bar's values, the inputs in their
        order or by name (``update(t, own=x, index=y)``). NaN is a value like
        in the series of ``predict``: it gives the bars whose patterns hold it
        no value, as the whole-series call does.
        """
        if named or len(inputs) != self._inputs:
            inputs = self._ordered(inputs, named)
        column = self._end
        if column == self._cap:
            column = self._move()
        try:
            self._cells[column:self._cells_end:self._cap] = (target, *inputs)
        except TypeError:
            self._refuse(target, inputs)
            raise
        self._end = column + 1
        bar = self._bars
        self._bars = bar + 1
        if bar < self._lookback:
            return self._fill
        self._fn(*self._calls[column])
        value = self._out[self._newest]
        return self._fill if value == MISSING else value

    def peek(self, target: float, *inputs: float, **named: float) -> float:
        """The value a bar with these values would have, without appending it.

        For a bar still forming: ``update`` the bar once it closes. The
        stream is left as it was.
        """
        # The bar is written past the newest and then forgotten: the ring's
        # bars are the same, whether or not update moved them.
        bars = self._bars
        value = self.update(target, *inputs, **named)
        self._end -= 1
        self._bars = bars
        return value

    def extend(self, targets: Any, *inputs: Any, **named: Any) -> Any:
        """Append many bars and return their values: the bits of ``update`` on each.

        The series are given as to ``predict`` (arrays, lists or Series of
        one length, the inputs in order or by name); one library call
        computes them all. Returns an array, or a Series if any argument is
        one.
        """
        inputs = self._ordered(inputs, named)
        target, arrays, index = series_args(targets, inputs)
        keep, new = self._span - 1, len(target)
        bars = np.empty((self._rows, keep + new))
        bars[:, :keep] = self._ring[:, self._end - keep:self._end]
        for r, x in enumerate([target, *arrays]):
            bars[r, keep:] = x
        if new:
            values = run_calls(self._plan, [(bars[0], list(bars[1:]))],
                               processors())[0][keep:].copy()
        else:
            values = np.empty(0)
        values[:max(0, min(new, self._plan.lookback - self._bars))] = self._fill
        self._ring[:, :keep] = bars[:, new:]
        self._end = keep
        self._bars += new
        return wrap(values, index, self._plan.label, targets)

    # ----------------------------------------------------------------------
    # Forks, saving and seeding

    def _history(self) -> np.ndarray:
        """The bars later values read: the last ``tail - 1``, or all if fewer."""
        keep = min(self._bars, self._plan.tail - 1)
        return self._ring[:, self._end - keep:self._end].copy()

    def _seed(self, history: np.ndarray, bars: int) -> None:
        """Fill an empty ring with the newest bars of a history of ``bars`` bars."""
        keep = min(history.shape[1], self._span - 1)
        self._ring[:, self._end - keep:self._end] = history[:, history.shape[1] - keep:]
        self._bars = bars

    def __getstate__(self) -> dict:
        plan = self._plan
        return {
            "version": _STATE_VERSION,
            "rule": EXPORTS[plan.export].rule,
            "inputs": self._names if self._names is not None else len(plan.scales),
            "scales": plan.scales, "window": plan.window, "horizon": plan.horizon,
            "lag": plan.lag, "keep_marker": plan.keep_marker,
            "bars": self._bars, "history": self._history(),
        }

    def __setstate__(self, state: dict) -> None:
        if state.get("version") != _STATE_VERSION:
            raise ValueError(f"a saved Stream of version {state.get('version')!r}; this "
                             f"package reads version {_STATE_VERSION}")
        inputs = state["inputs"]
        names = tuple(inputs) if not isinstance(inputs, int) else None
        plan = Plan.build(state["rule"], len(state["scales"]), state["scales"], state["window"],
                          state["horizon"], state["lag"], state["keep_marker"])
        history = np.asarray(state["history"], dtype=np.float64)
        if history.shape != (1 + len(plan.scales), min(state["bars"], plan.tail - 1)):
            raise ValueError(f"a saved Stream whose history has the shape {history.shape}")
        self._setup(plan, names)
        self._seed(history, state["bars"])

    def copy(self) -> "Stream":
        """An independent handle in the same state: a fork of the stream."""
        fork = type(self).__new__(type(self))
        fork.__setstate__(self.__getstate__())
        return fork

    @classmethod
    def from_history(cls, rule: str, target: Any, *inputs: Any, scales: Sequence[float],
                     window: int, horizon: int, lag: int | None = None,
                     keep_marker: bool = False, names: Sequence[str] | None = None) -> "Stream":
        """A stream that has seen the bars of a history, without computing their values.

        The series are given as to ``predict`` (which gives their values);
        ``names`` names the inputs. Only the newest ``window + horizon +
        lag`` bars or so are kept, so seeding costs nothing like a
        whole-series call.
        """
        if names is not None and (isinstance(names, (str, bytes)) or len(names) != len(inputs)):
            raise ValueError(f"{len(inputs)} input series but names {names!r}")
        stream = cls(rule, names if names is not None else len(inputs), scales=scales,
                     window=window, horizon=horizon, lag=lag, keep_marker=keep_marker)
        first, arrays, _ = series_args(target, inputs)
        keep = min(len(first), stream._span - 1)
        history = np.array([x[len(x) - keep:] for x in [first, *arrays]]).reshape(
            stream._rows, keep)
        stream._seed(history, len(first))
        return stream
