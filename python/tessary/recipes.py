"""Series recipes: a column, or a trailing transform of it (``close:logret1/vol20``)."""

from __future__ import annotations

import re
from dataclasses import dataclass

import numpy as np

from .errors import InputError

__all__ = ["SeriesRecipe", "parse_recipe", "transform", "TRANSFORM_HELP", "DEFAULT_VOL",
           "names"]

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


def transform(recipe: SeriesRecipe, x: np.ndarray, lines: np.ndarray) -> np.ndarray:
    """The series of ``recipe`` over the raw values ``x`` of one symbol.

    The value at bar i depends only on ``x[: i + 1]``; the first
    ``recipe.warmup`` bars are NaN. ``lines`` gives the file line of each bar,
    for messages.
    """
    if recipe.kind == "value":
        y = x.copy()
    else:
        k = recipe.k
        y = np.full_like(x, np.nan)
        if recipe.kind == "diff":
            y[k:] = x[k:] - x[:-k]
        else:
            bad = np.flatnonzero(x <= 0)
            if bad.size:
                raise InputError(
                    f"line {lines[bad[0]]}, column {recipe.column!r}: a log return "
                    f"needs positive values, not {float(x[bad[0]])!r}")
            y[k:] = np.log(x[k:] / x[:-k])
    if recipe.vol:
        n = recipe.vol
        vol = np.full_like(x, np.nan)
        if y.size >= n:
            windows = np.lib.stride_tricks.sliding_window_view(y, n)
            vol[n - 1:] = windows.std(axis=-1, ddof=1)
        zero = np.flatnonzero(vol == 0)
        if zero.size:
            raise InputError(
                f"line {lines[zero[0]]}, column {recipe.column!r}: {recipe.text} is "
                f"constant over the {n} bars up to this line, so its volatility is 0")
        y = y / vol
    bad = np.flatnonzero(~np.isfinite(y[recipe.warmup:]))
    if bad.size:
        i = recipe.warmup + bad[0]
        raise InputError(f"line {lines[i]}, column {recipe.column!r}: {recipe.text} is not "
                       f"a finite number there ({float(y[i])!r})")
    return y
