"""Symbols and dates: each symbol's rows, and dates that run oldest first within each."""

from __future__ import annotations

import math
from dataclasses import dataclass
from datetime import datetime

import numpy as np

from .errors import InputError

__all__ = ["Groups", "group_rows", "check_dates"]


@dataclass
class Groups:
    """The rows of each symbol, the symbols in order of first appearance.

    ``order`` lists the table's rows symbol by symbol, each symbol's rows in
    file order; symbol ``k`` owns ``order[starts[k]:starts[k + 1]]``.
    """

    symbols: list  # [None] when the table is one series
    order: np.ndarray
    starts: np.ndarray  # with the number of rows appended

    def __iter__(self):
        for k, symbol in enumerate(self.symbols):
            yield symbol, self.order[self.starts[k]:self.starts[k + 1]]


def group_rows(table, column: str | None) -> Groups:
    """Split the rows by the (stripped) text of ``column``; one group without a column."""
    if column is None:
        return Groups([None], np.arange(table.rows, dtype=_index(table.rows)),
                      np.array([0, table.rows]))
    labels = table.labels(column)
    ids: dict[str, int] = {}
    group_of_cell = np.array([ids.setdefault(cell.strip(), len(ids)) for cell in labels.cells],
                             dtype=np.int64)
    # number the groups by their first row, so that sorting by group keeps file order
    cells, first_row = np.unique(labels.codes, return_index=True)
    first = np.full(len(ids), table.rows)
    np.minimum.at(first, group_of_cell[cells], first_row)
    rank = np.empty(len(ids), dtype=np.int64)
    rank[np.argsort(first, kind="stable")] = np.arange(len(ids))
    key_of_cell = rank[group_of_cell].astype(_index(len(ids)))
    key = key_of_cell[labels.codes]
    order = np.argsort(key, kind="stable").astype(_index(table.rows))  # a radix sort for small keys
    starts = np.concatenate([[0], np.cumsum(np.bincount(key, minlength=len(ids)))])
    symbols = [None] * len(ids)
    for text, g in ids.items():
        symbols[rank[g]] = text
    return Groups(symbols, order, starts)


def _index(count: int):
    """The smallest integer type that numbers ``count`` things."""
    return np.int16 if count < 2**15 else np.int32 if count < 2**31 else np.int64


_NUMBER, _NAIVE, _AWARE = 1, 2, 3


def _parse_time(cell: str):
    cell = cell.strip()
    try:
        number = float(cell)
    except ValueError:
        return datetime.fromisoformat(cell)
    if not math.isfinite(number):
        raise ValueError(cell)
    return number


def _keys(cells: list[str]) -> tuple[np.ndarray, np.ndarray]:
    """Each distinct cell's kind (0 where unreadable) and its rank among the cells of its kind.

    Numbers compare with numbers, naive dates with naive dates and dates with
    a time zone with each other, by instant; any other pair cannot be compared.
    Equal cells share a rank, so comparing ranks compares the dates.
    """
    kind = np.zeros(len(cells), dtype=np.int8)
    value: list = [None] * len(cells)
    for i, cell in enumerate(cells):
        try:
            when = _parse_time(cell)
        except ValueError:
            continue
        value[i] = when
        if isinstance(when, float):
            kind[i] = _NUMBER
        else:  # dates with a time zone compare by their instant
            kind[i] = _NAIVE if when.tzinfo is None or when.utcoffset() is None else _AWARE
    rank = np.zeros(len(cells), dtype=np.int64)
    for k in (_NUMBER, _NAIVE, _AWARE):
        members = np.flatnonzero(kind == k).tolist()
        ordered = sorted(members, key=value.__getitem__)
        r = -1
        for j, i in enumerate(ordered):
            if j == 0 or value[i] != value[ordered[j - 1]]:
                r += 1
            rank[i] = r
    return kind, rank


def check_dates(table, column: str, groups: Groups) -> None:
    """Dates must be readable and strictly ascending within every symbol.

    The rows are taken symbol by symbol, each in file order, and the first
    row that breaks the rule is reported.
    """
    labels = table.labels(column)
    kind_of_cell, rank_of_cell = _keys(labels.cells)
    codes = labels.codes[groups.order]
    k = kind_of_cell[codes]
    rank = rank_of_cell.astype(np.int32 if len(labels.cells) < 2**31 else np.int64)[codes]
    follows = np.ones(len(codes), dtype=bool)  # has an earlier row of its symbol
    follows[groups.starts[:-1][groups.starts[:-1] < len(codes)]] = False
    step = np.zeros(len(codes), dtype=np.int8)  # sign of (this date - the previous one)
    step[1:] = np.sign(rank[1:] - rank[:-1])
    comparable = np.ones(len(codes), dtype=bool)
    comparable[1:] = k[1:] == k[:-1]
    bad = np.flatnonzero((k == 0) | (follows & (~comparable | (step <= 0))))
    if not bad.size:
        return

    i = int(bad[0])
    row, cell = groups.order[i], labels.cells[codes[i]].strip()
    if k[i] == 0:
        raise InputError(
            f"{table.where(row, column)}: cannot read {cell!r} as a date (use ISO 8601 such "
            f"as 2024-01-31 or a number, or --date '' to leave dates unchecked)")
    prev_row, prev_cell = groups.order[i - 1], labels.cells[codes[i - 1]].strip()
    if not comparable[i]:
        raise InputError(f"{table.where(row, column)}: {cell!r} cannot be compared with the "
                         f"date on line {table.line(prev_row)}")
    symbol = groups.symbols[int(np.searchsorted(groups.starts, i, side="right")) - 1]
    where = f" of symbol {symbol!r}" if symbol is not None else ""
    if step[i] == 0:
        raise InputError(f"{table.name}: duplicate date {cell!r}{where} on lines "
                         f"{table.line(prev_row)} and {table.line(row)}")
    raise InputError(f"{table.where(row)}: date {cell!r}{where} comes before {prev_cell!r} "
                     f"on line {table.line(prev_row)}; rows must run oldest first")

