"""The cells of the columns the command uses, read by pandas' C parser.

Numbers are converted by Python's own string-to-double (``round_trip``), so a
cell gives the double ``float(cell)`` gives. Text columns come as pandas
categories: codes and the distinct cells, never a string object per row.
"""

from __future__ import annotations

import csv
import io
from dataclasses import dataclass

import numpy as np

from .errors import InputError
from .plan import MISSING

__all__ = ["Labels", "read_columns", "optional_numbers"]


@dataclass
class Labels:
    """A text column as codes into its distinct cells."""

    codes: np.ndarray
    cells: list[str]

# pandas reads a chunk of rows that are all true/false words as booleans, and
# then as 1.0 and 0.0; a file holding such words has its numbers read as text.
_BOOLEAN_PARTS = (b"rue", b"RUE", b"alse", b"ALSE")


_ROWS_PER_CHUNK = 1 << 15  # rows pandas converts at a time, into arrays made once


def _read_csv(table, numeric_positions, text_positions):
    """The numeric columns as float64 and the text ones as (codes, distinct cells), by position."""
    try:
        import pandas as pd
    except ImportError:
        raise InputError("reading a CSV file needs pandas (pip install pandas, or Debian's "
                         "python3-pandas)") from None

    stream = io.BytesIO(table.data)  # shares the bytes
    stream.seek(int(table.records.starts[1]))  # the first row, past the header
    dtype = {p: np.float64 for p in numeric_positions}
    dtype.update({p: "category" for p in text_positions})
    chunks = pd.read_csv(
        stream, header=None, names=range(len(table.header)),
        usecols=sorted(dtype), dtype=dtype, engine="c", encoding="utf-8",
        na_filter=False, keep_default_na=False, skip_blank_lines=True,
        float_precision="round_trip", quoting=csv.QUOTE_MINIMAL, doublequote=True,
        index_col=False, chunksize=_ROWS_PER_CHUNK)
    numbers = {p: np.empty(table.rows) for p in numeric_positions}
    codes = {p: np.empty(table.rows, dtype=np.int32) for p in text_positions}
    ids: dict[int, dict[str, int]] = {p: {} for p in text_positions}
    row = 0
    for chunk in chunks:
        stop = row + len(chunk)
        if stop > table.rows:
            break
        for p in numeric_positions:
            numbers[p][row:stop] = chunk[p].to_numpy()
        for p in text_positions:
            column = chunk[p].cat
            local = np.array([ids[p].setdefault(c, len(ids[p])) for c in column.categories],
                             dtype=np.int32)
            codes[p][row:stop] = local[column.codes.to_numpy()]
        row = stop
    else:
        if row == table.rows:
            return numbers, {p: (codes[p], list(ids[p])) for p in text_positions}
    raise InputError(f"{table.name}: the CSV parser read more or fewer rows than the file "
                     f"has ({table.rows})")


def _numbers_from_text(table, column: str, codes: np.ndarray, cells: list[str],
                      blank: float | None = None):
    """Each distinct cell through ``float``: the values, or the error for the first bad row.

    With ``blank`` given, an empty cell reads as ``blank``.
    """
    values = np.empty(len(cells))
    readable = np.ones(len(cells), dtype=bool)
    empty = np.zeros(len(cells), dtype=bool)  # read as ``blank``
    for i, cell in enumerate(cells):
        try:
            values[i] = float(cell)
        except ValueError:
            empty[i] = readable[i] = blank is not None and not cell.strip()
            values[i] = blank if empty[i] else 0.0
    unreadable = np.flatnonzero(~readable[codes])
    if unreadable.size:
        cell = cells[codes[unreadable[0]]]
        what = "empty cell" if not cell.strip() else f"{cell.strip()!r} is not a number"
        return InputError(f"{table.where(unreadable[0], column)}: {what}")
    row_values = values[codes]
    infinite = np.flatnonzero(~np.isfinite(row_values) & ~empty[codes])
    if infinite.size:
        cell = cells[codes[infinite[0]]]
        return InputError(f"{table.where(infinite[0], column)}: {cell.strip()!r} is not a "
                          f"finite number")
    return row_values


def read_columns(table, numeric: list[str], text: list[str]) -> tuple[dict, dict]:
    """``numeric`` columns of ``table`` as float64 arrays (or the InputError for
    the first bad cell) and ``text`` columns as labels, in one pass of the parser."""
    position = {c: table.header.index(c) for c in [*numeric, *text]}
    as_text = set(text)
    if any(part in table.data for part in _BOOLEAN_PARTS):
        as_text |= set(numeric)
    fast = [c for c in numeric if c not in as_text]
    try:
        numbers, texts = _read_csv(table, [position[c] for c in fast],
                                   [position[c] for c in as_text])
    except InputError:
        raise
    except (ValueError, OverflowError):  # a cell pandas cannot read: find it the exact way
        as_text |= set(fast)
        fast = []
        numbers, texts = _read_csv(table, [], [position[c] for c in as_text])

    labels = {c: Labels(*texts[position[c]]) for c in as_text}
    out = {}
    for c in numeric:
        if c in fast:
            values = numbers[position[c]]
            if np.isfinite(values).all():
                out[c] = values
                continue
            labels.setdefault(c, read_columns(table, [], [c])[1][c])  # only to name the bad cell
        out[c] = _numbers_from_text(table, c, labels[c].codes, labels[c].cells)
    return out, {c: labels[c] for c in text}


def optional_numbers(table, column: str, labels: Labels) -> np.ndarray:
    """A column of values that may be missing: an empty cell or the marker 3.4e+38 is NaN;
    any other cell must be a finite number (else an InputError naming it)."""
    values = _numbers_from_text(table, column, labels.codes, labels.cells, blank=np.nan)
    if isinstance(values, InputError):
        raise values
    values[values == MISSING] = np.nan
    return values
