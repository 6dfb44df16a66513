"""``--last N``: the newest rows of each symbol, from the bars their values read.

On a series the library cuts nothing of (``Plan.tail`` bars or more), a value
depends only on the last ``lookback + 1`` bars, so a call over the last ``N +
lookback`` bars gives its last N values with the bits of a call over the whole
series. A shorter series is computed whole. Only the header and those rows
are written: a script that refreshes a file at every bar reads what is new.
"""

from __future__ import annotations

import dataclasses

import numpy as np

from .groups import Groups
from .plan import Plan
from .scan import Records
from .symbols import SymbolSeries
from .table import Table

__all__ = ["tail_start", "trim", "select"]


def tail_start(plan: Plan, count: int, bars: int) -> int:
    """Where a call must start for its last ``bars`` values to be those of one over all
    ``count`` bars: ``bars + lookback`` bars back, at least ``tail`` back, 0 if that is
    the whole series (or the whole series is too short for the clamps to cut nothing)."""
    return max(0, min(count - bars - plan.lookback, count - plan.tail))


def trim(plan: Plan, series: list[SymbolSeries], bars: int) -> list[SymbolSeries]:
    """Each symbol's series from where its last ``bars`` values need it."""
    trimmed = []
    for s in series:
        begin = tail_start(plan, len(s.target), bars)
        trimmed.append(SymbolSeries(s.symbol, s.rows[begin:], s.target[begin:],
                                    [x[begin:] for x in s.inputs]))
    return trimmed


def select(table: Table, groups: Groups, columns: dict[str, np.ndarray],
           rows: int) -> tuple[Table, dict[str, np.ndarray]]:
    """The table cut to the last ``rows`` rows of each symbol, in file order, and the
    added columns at those rows."""
    keep = np.sort(np.concatenate([r[max(0, len(r) - rows):] for _, r in groups]).astype(np.int64))
    starts, ends = table.records.starts, table.records.ends
    records = Records(np.concatenate([starts[:1], starts[keep + 1]]),
                      np.concatenate([ends[:1], ends[keep + 1]]))
    return (dataclasses.replace(table, records=records),
            {name: values[keep] for name, values in columns.items()})
