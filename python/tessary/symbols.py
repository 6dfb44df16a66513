"""Each symbol's series from a table: the recipes over its rows, aligned for one call."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .errors import InputError
from .plan import INT32_MAX, MISSING, Plan
from .recipes import SeriesRecipe, transform
from .table import Table, numeric_column

__all__ = ["SymbolSeries", "build_series", "row_values"]


@dataclass
class SymbolSeries:
    """One symbol's target and inputs from the first bar where all have a value."""

    symbol: object  # None when the table is one series
    rows: np.ndarray  # the table rows of the bars
    target: np.ndarray
    inputs: list[np.ndarray]


def build_series(table: Table, groups: dict, target: SeriesRecipe, inputs: list[SeriesRecipe],
                 plan: Plan) -> tuple[list[SymbolSeries], list[tuple[object, int]]]:
    """The series of every symbol, and the symbols too short for the plan's horizon.

    A symbol whose bars (once every recipe has a value) are too few for the
    horizon is left out, with its number of bars: the library would forecast
    fewer bars ahead than asked.
    """
    recipes = [target, *inputs]
    raw = {column: numeric_column(table, column) for column in sorted({s.column for s in recipes})}
    skip = max(recipe.warmup for recipe in recipes)
    series, short = [], []
    for symbol, rows in groups.items():
        lines = table.lines[rows]
        made = {recipe: transform(recipe, raw[recipe.column][rows], lines)
                for recipe in set(recipes)}
        count = len(rows) - skip
        if count < 0 or plan.too_short(count):
            short.append((symbol, max(count, 0)))
            continue
        if count > INT32_MAX:
            raise InputError(f"{table.name}: a series of {count} bars is longer than one call "
                             f"can take ({INT32_MAX})")
        series.append(SymbolSeries(symbol, rows[skip:], np.ascontiguousarray(made[target][skip:]),
                                   [np.ascontiguousarray(made[s][skip:]) for s in inputs]))
    return series, short


def row_values(table: Table, series: list[SymbolSeries], outputs: list[np.ndarray]) -> np.ndarray:
    """The outputs at their table rows; the marker in every other row."""
    values = np.full(len(table.lines), MISSING)
    for s, out in zip(series, outputs):
        values[s.rows] = out
    return values
