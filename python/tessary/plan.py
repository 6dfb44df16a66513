"""One library function with its parameters: the checks of the arguments and the call."""

from __future__ import annotations

import numbers
import warnings
from collections.abc import Hashable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, NamedTuple

import numpy as np

from ._library import load_library
from .exports import find, input_range

__all__ = ["MISSING", "INT32_MAX", "Frame", "Plan", "export_name", "check_integer", "lookback"]

#: The value the library writes to every bar that has no value (the double
#: nearest 3.4e+38). The functions here turn it into NaN unless asked not to.
MISSING: float = 3.4e38

#: The most bars (and the largest window, horizon or lag) one call takes.
INT32_MAX = 2**31 - 1


def export_name(rule: str, n_inputs: int, lagged: bool) -> str:
    """Name of the library function for ``rule`` ('predict' or 'classify').

    Raises
    ------
    ValueError
        If no function takes ``n_inputs`` inputs with (``lagged``) or without
        a lag, as :data:`tessary.exports.EXPORTS` lists them.
    """
    export = find(rule, n_inputs, lagged)
    if export is None:
        lo, hi = input_range(rule, lagged)
        how = "with a lag" if lagged else "without a lag"
        hint = ("; pass lag=0 to use one input"
                if not lagged and input_range(rule, True)[0] <= n_inputs < lo else "")
        raise ValueError(f"{rule}() {how} takes {lo} to {hi} input series, got {n_inputs}{hint}")
    return export.name


def check_integer(value: Any, name: str, minimum: int) -> int:
    """``value`` as an int of at least ``minimum``; bools and floats are refused."""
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


def lookback(window: int, horizon: int, lag: int | None = None) -> int:
    """Leading bars without a value, on a series long enough that nothing is cut.

    The first value is at index ``window + horizon + lag - 1`` (``lag`` None
    counts as 0): the first bar with ``window`` examples whose outcome,
    ``horizon`` bars after a pattern of ``lag + 1`` bars, is known by then.
    A streamed value (:class:`tessary.Stream`) is NaN before it too.

    That holds on a series of at least ``max(window + horizon + lag, 2 *
    horizon)`` bars. On a shorter one the library cuts the horizon to
    ``count // 2`` and then the window to ``count - h - lag``, ``h`` the cut
    horizon; a cut window leaves a value at the last bar only, and none when
    it comes out below 1. ``predict`` and ``classify`` go further for the
    horizon: a series shorter than ``2 * horizon`` gets no value at all.

    Raises
    ------
    TypeError, ValueError
        As ``predict`` does for the same arguments.

    Examples
    --------
    >>> import tessary
    >>> tessary.lookback(window=250, horizon=1, lag=4)
    254
    """
    window = check_integer(window, "window", 1)
    horizon = check_integer(horizon, "horizon", 0)
    lag = 0 if lag is None else check_integer(lag, "lag", 0)
    return window + horizon + lag - 1


class Frame(NamedTuple):
    """What the library makes of a call over ``count`` bars."""

    horizon: int  # min(horizon, count // 2)
    window: int  # min(window, count - horizon - lag); no bar has a value when <= 0
    first: int  # the first bar with a value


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
        window = check_integer(window, "window", 1)
        horizon = check_integer(horizon, "horizon", 0)
        if lag is not None:
            lag = check_integer(lag, "lag", 0)
        export = export_name(rule, n_inputs, lag is not None)
        return cls(export, _scales(scales, n_inputs), window, horizon, lag, bool(keep_marker))

    @property
    def label(self) -> str:
        lag = "" if self.lag is None else f", lag={self.lag}"
        return f"{self.export}(window={self.window}, horizon={self.horizon}{lag})"

    def frame(self, count: int) -> Frame:
        """The library's clamps of the horizon and the window for ``count`` bars."""
        lag = self.lag or 0
        h = min(self.horizon, count // 2)
        n = min(self.window, count - h - lag)
        return Frame(h, n, n + h + lag - 1)

    @property
    def lookback(self) -> int:
        """Leading bars without a value on a series that nothing cuts (:func:`lookback`)."""
        return self.window + self.horizon + (self.lag or 0) - 1

    @property
    def tail(self) -> int:
        """The fewest bars over which the library cuts neither the window nor the horizon.

        On such a series a value depends on the last ``lookback + 1`` bars
        alone, so the newest value of a call over the last ``tail`` bars of a
        longer series is, bit for bit, that of a call over all of it.
        """
        return max(self.lookback + 1, 2 * self.horizon)

    def too_short(self, count: int) -> bool:
        """Whether ``count`` bars are too few for the horizon: fewer than twice it.

        The library would then forecast fewer bars ahead than asked.
        """
        return self.frame(count).horizon < self.horizon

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
