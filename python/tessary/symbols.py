"""Each symbol's series from a table: the recipes over its rows, aligned for one call."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .errors import InputError
from .groups import Groups
from .plan import INT32_MAX, MISSING, Plan
from .recipes import SeriesRecipe, transform

__all__ = ["SymbolSeries", "build_series", "recipe_values", "row_values"]


@dataclass
class SymbolSeries:
    """One symbol's target and inputs from the first bar where all have a value."""

    symbol: object  # None when the table is one series
    rows: np.ndarray  # the table rows of the bars
    target: np.ndarray
    inputs: list[np.ndarray]


class _Lines:
    """The file line of each value of a series taken in ``order``, looked up when asked."""

    def __init__(self, table, order: np.ndarray):
        self.table, self.order = table, order

    def __getitem__(self, i) -> int:
        return self.table.line(self.order[i])


def recipe_values(table, groups: Groups, recipes: list[SeriesRecipe]) -> dict:
    """Each recipe's series over every symbol end to end, the rows in ``groups.order``.

    Each recipe is computed once over all symbols; a symbol's first
    ``warmup`` values are NaN.
    """
    columns = sorted({r.column for r in recipes})
    table.load(columns, [])
    raw = {column: table.numbers(column) for column in columns}  # the errors, column by column
    lines = _Lines(table, groups.order)
    made = {}
    for column in columns:
        x = raw.pop(column)[groups.order]
        table.release(column)
        for r in recipes:
            if r.column == column:
                made[r] = transform(r, x, lines, groups.starts[:-1])
        del x
    return made


def build_series(table, groups: Groups, target: SeriesRecipe, inputs: list[SeriesRecipe],
                 plan: Plan) -> tuple[list[SymbolSeries], list[tuple[object, int]]]:
    """The series of every symbol, and the symbols too short for the plan's horizon.

    A symbol whose bars (once every recipe has a value) are too few for the
    horizon is left out, with its number of bars: the library would forecast
    fewer bars ahead than asked.
    """
    recipes = list(dict.fromkeys([target, *inputs]))
    made = recipe_values(table, groups, recipes)
    skip = max(recipe.warmup for recipe in recipes)
    series, short = [], []
    for k, (symbol, rows) in enumerate(groups):
        first, stop = int(groups.starts[k]) + skip, int(groups.starts[k + 1])
        count = stop - first
        if count < 0 or plan.too_short(count):
            short.append((symbol, max(count, 0)))
            continue
        if count > INT32_MAX:
            raise InputError(f"{table.name}: a series of {count} bars is longer than one call "
                             f"can take ({INT32_MAX})")
        series.append(SymbolSeries(symbol, rows[skip:], made[target][first:stop],
                                   [made[s][first:stop] for s in inputs]))
    return series, short


def row_values(rows: int, series: list[SymbolSeries], outputs: list[np.ndarray]) -> np.ndarray:
    """The outputs at their table rows; the marker in every other row."""
    values = np.full(rows, MISSING)
    for s, out in zip(series, outputs):
        values[s.rows] = out
    return values
