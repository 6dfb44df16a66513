"""Series recipes: a column, or a trailing transform of it (``close:logret1/vol20``)."""

from __future__ import annotations

import re
from dataclasses import dataclass

import numpy as np

from .errors import InputError
from .ln import ln

__all__ = ["SeriesRecipe", "parse_recipe", "transform", "rolling_std", "TRANSFORM_HELP",
           "DEFAULT_VOL", "names"]

DEFAULT_VOL = 20

_TRANSFORM = re.compile(r"(value|diff(\d*)|logret(\d*))(?:/vol(\d*))?")

TRANSFORM_HELP = (
    "COLUMN or COLUMN:TRANSFORM, where TRANSFORM is value (the default), diffK "
    "(x[i] - x[i-K]), logretK (ln(x[i] / x[i-K]), for positive values) and any "
    f"of these followed by /volN (divided by its standard deviation over the "
    f"last N bars); K defaults to 1 and N to {DEFAULT_VOL}"
)


@dataclass(frozen=True)
class SeriesRecipe:
    """One series built from a column: its transform and its warm-up."""

    text: str
    column: str
    kind: str  # "value", "diff" or "logret"
    k: int = 0
    vol: int = 0  # 0: not divided by a rolling volatility

    @property
    def warmup(self) -> int:
        """Leading bars without a value."""
        return self.k + (self.vol - 1 if self.vol else 0)


def parse_recipe(text: str, columns: list[str]) -> SeriesRecipe:
    """Read ``COLUMN[:TRANSFORM]`` against the header's columns."""
    if text in columns:
        return SeriesRecipe(text, text, "value")
    column, sep, transform = text.rpartition(":")
    if not sep or column not in columns:
        raise InputError(f"unknown column {text!r}; the columns are {names(columns)}")
    match = _TRANSFORM.fullmatch(transform)
    if not match:
        raise InputError(f"unknown transform {transform!r} in {text!r}: use {TRANSFORM_HELP}")
    name, diff_k, logret_k, vol = match.groups()
    kind = "value" if name == "value" else name.rstrip("0123456789")
    k = int((diff_k if kind == "diff" else logret_k) or 1) if kind != "value" else 0
    window = (int(vol) if vol else DEFAULT_VOL) if "/vol" in transform else 0
    if kind != "value" and k < 1:
        raise InputError(f"{text!r}: the difference must span at least 1 bar")
    if "/vol" in transform and window < 2:
        raise InputError(f"{text!r}: the volatility needs at least 2 bars")
    return SeriesRecipe(text, column, kind, k, window)


def names(columns) -> str:
    """Column names for a message."""
    return ", ".join(repr(c) for c in columns)


def transform(recipe: SeriesRecipe, x: np.ndarray, lines, starts=(0,)) -> np.ndarray:
    """The series of ``recipe`` over the raw values ``x``.

    ``x`` holds one symbol's values, or several symbols' end to end with
    ``starts`` the index of each one's first value. The value at bar i depends
    only on the symbol's values up to bar i; each symbol's first
    ``recipe.warmup`` bars are NaN. ``lines[i]`` is the file line of value i,
    for messages. Every operation is one IEEE-754 operation or the correctly
    rounded ``ln``, in the order the README states, so the bits are the same
    on every machine.
    """
    x = np.ascontiguousarray(x, dtype=np.float64)
    k = recipe.k
    if recipe.kind == "value":
        y = x.copy()
    else:
        y = np.empty_like(x)  # its first k values per symbol are set to NaN below
        if recipe.kind == "diff":
            np.subtract(x[k:], x[:-k], out=y[k:])
        else:
            bad = np.flatnonzero(x <= 0)
            if bad.size:
                raise InputError(
                    f"line {lines[bad[0]]}, column {recipe.column!r}: a log return "
                    f"needs positive values, not {float(x[bad[0]])!r}")
            np.divide(x[k:], x[:-k], out=y[k:])
            ln(y[k:], out=y[k:])
        y[_first_values(len(x), starts, k)] = np.nan
    valid = ~_first_values(len(x), starts, recipe.warmup)
    if recipe.vol:
        n = recipe.vol
        vol = rolling_std(y, n)
        zero = np.flatnonzero(valid & (vol == 0))
        if zero.size:
            raise InputError(
                f"line {lines[zero[0]]}, column {recipe.column!r}: {recipe.text} is "
                f"constant over the {n} bars up to this line, so its volatility is 0")
        with np.errstate(divide="ignore", invalid="ignore"):
            np.divide(y, vol, out=y)
        del vol
        y[~valid] = np.nan
    bad = np.flatnonzero(valid & ~np.isfinite(y))
    if bad.size:
        i = bad[0]
        raise InputError(f"line {lines[i]}, column {recipe.column!r}: {recipe.text} is not "
                         f"a finite number there ({float(y[i])!r})")
    return y


def _first_values(count: int, starts, width: int) -> np.ndarray:
    """True at the first ``width`` values of each symbol."""
    mask = np.zeros(count, dtype=bool)
    if width:
        starts = np.asarray(starts, dtype=np.int64)
        stops = np.minimum(np.append(starts[1:], count), starts + width)
        for first, stop in zip(starts.tolist(), stops.tolist()):
            mask[first:stop] = True
    return mask


_BLOCK = 1 << 15  # windows per pass


def rolling_std(y: np.ndarray, n: int) -> np.ndarray:
    """The sample standard deviation of every ``n`` consecutive values, in a fixed order.

    At index i (from ``n - 1`` on, NaN before): ``s = y[i-n+1] + y[i-n+2] + ...
    + y[i]`` summed left to right, ``mean = s / n``, ``q`` the squares
    ``(y[j] - mean) * (y[j] - mean)`` summed left to right in the same order,
    and ``sqrt(q / (n - 1))``: one IEEE-754 operation at a time, vectorised
    across windows, so no reduction order is left to numpy.
    """
    out = np.full(len(y), np.nan)
    windows = len(y) - n + 1
    with np.errstate(invalid="ignore", over="ignore"):
        for first in range(0, max(windows, 0), _BLOCK):
            count = min(_BLOCK, windows - first)
            s = y[first:first + count].copy()
            for o in range(1, n):
                s += y[first + o:first + o + count]
            mean = s / n
            q = np.zeros(count)
            for o in range(n):
                d = y[first + o:first + o + count] - mean
                q += d * d
            out[first + n - 1:first + n - 1 + count] = np.sqrt(q / (n - 1))
    return out
