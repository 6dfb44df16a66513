"""Reading a CSV table and writing it back with more columns."""

from __future__ import annotations

import csv
import io
import math
import sys
from dataclasses import dataclass
from datetime import datetime

import numpy as np

from .errors import InputError
from .plan import MISSING

__all__ = ["Table", "read_table", "numeric_column", "check_dates", "group_rows", "render",
           "format_value"]


@dataclass
class Table:
    name: str  # for messages
    header: list[str]  # the column names, without surrounding spaces
    fields: list[str]  # the header line's fields as written
    rows: list[list[str]]
    lines: np.ndarray  # the file line on which each row starts


def read_table(path: str, stdin=None) -> Table:
    """Read a whole CSV file (``-`` for standard input) as text cells."""
    if path == "-":
        name = "standard input"
        stream = stdin if stdin is not None else sys.stdin
        try:
            text = stream.buffer.read() if hasattr(stream, "buffer") else stream.read()
        except OSError as e:
            raise InputError(f"cannot read standard input: {e.strerror or e}") from None
    else:
        name = path
        try:
            with open(path, "rb") as f:
                text = f.read()
        except OSError as e:
            raise InputError(f"cannot read {path!r}: {e.strerror or e}") from None
    if isinstance(text, bytes):
        try:
            text = text.decode("utf-8-sig")
        except UnicodeDecodeError as e:
            line = text[: e.start].count(b"\n") + 1
            raise InputError(f"{name}, line {line}: not UTF-8 text") from None
    if not text.strip():
        raise InputError(f"{name} is empty: expected a header line and rows")

    reader = csv.reader(io.StringIO(text, newline=""))
    header = None
    rows, lines = [], []
    start = 1
    try:
        for fields in reader:
            if not fields or fields == [""]:
                start = reader.line_num + 1
                continue
            if header is None:
                header = fields
            else:
                if len(fields) != len(header):
                    raise InputError(f"{name}, line {start}: {len(fields)} fields, but the "
                                   f"header has {len(header)}")
                rows.append(fields)
                lines.append(start)
            start = reader.line_num + 1
    except csv.Error as e:
        raise InputError(f"{name}, line {reader.line_num}: {e}") from None
    if not rows:
        raise InputError(f"{name} has a header but no rows")
    return Table(name, [f.strip() for f in header], header, rows,
                 np.asarray(lines, dtype=np.int64))


def numeric_column(table: Table, column: str) -> np.ndarray:
    """The cells of ``column`` as finite doubles, or a message naming the cell."""
    j = table.header.index(column)
    cells = [row[j] for row in table.rows]
    try:
        values = np.asarray(cells, dtype=np.float64)
    except ValueError:  # find the cell, in order
        values = np.empty(len(cells))
        for i, cell in enumerate(cells):
            try:
                values[i] = float(cell)
            except ValueError:
                what = "empty cell" if not cell.strip() else f"{cell.strip()!r} is not a number"
                raise InputError(f"{table.name}, line {table.lines[i]}, column {column!r}: "
                               f"{what}") from None
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        i = bad[0]
        raise InputError(f"{table.name}, line {table.lines[i]}, column {column!r}: "
                       f"{cells[i].strip()!r} is not a finite number")
    return values


def _parse_time(cell: str):
    cell = cell.strip()
    try:
        number = float(cell)
    except ValueError:
        return datetime.fromisoformat(cell)
    if not math.isfinite(number):
        raise ValueError(cell)
    return number


def check_dates(table: Table, column: str, groups: dict[str, np.ndarray]) -> None:
    """Dates must be readable and strictly ascending within every symbol."""
    j = table.header.index(column)
    for symbol, rows in groups.items():
        previous = None
        for r in rows:
            cell = table.rows[r][j]
            try:
                when = _parse_time(cell)
            except ValueError:
                raise InputError(
                    f"{table.name}, line {table.lines[r]}, column {column!r}: cannot "
                    f"read {cell.strip()!r} as a date (use ISO 8601 such as 2024-01-31 "
                    f"or a number, or --date '' to leave dates unchecked)") from None
            if previous is not None:
                p_row, p_when = previous
                try:
                    order = (when > p_when) - (when < p_when)
                except TypeError:
                    raise InputError(
                        f"{table.name}, line {table.lines[r]}, column {column!r}: "
                        f"{cell.strip()!r} cannot be compared with the date on line "
                        f"{table.lines[p_row]}") from None
                where = f" of symbol {symbol!r}" if symbol is not None else ""
                if order == 0:
                    raise InputError(
                        f"{table.name}: duplicate date {cell.strip()!r}{where} on lines "
                        f"{table.lines[p_row]} and {table.lines[r]}")
                if order < 0:
                    raise InputError(
                        f"{table.name}, line {table.lines[r]}: date {cell.strip()!r}{where} "
                        f"comes before {table.rows[p_row][j].strip()!r} on line "
                        f"{table.lines[p_row]}; rows must run oldest first")
            previous = (r, when)


def group_rows(table: Table, column: str | None) -> dict:
    """Row numbers of each symbol, in file order (one group without a column)."""
    if column is None:
        return {None: np.arange(len(table.rows))}
    j = table.header.index(column)
    groups: dict[str, list[int]] = {}
    for r, row in enumerate(table.rows):
        groups.setdefault(row[j].strip(), []).append(r)
    return {s: np.asarray(rows, dtype=np.int64) for s, rows in groups.items()}


def format_value(v: float) -> str:
    """Shortest text that reads back as the same double."""
    return repr(float(v))


def render(table: Table, columns: dict[str, np.ndarray], missing: str = "") -> str:
    """The table with ``columns`` added, as CSV text.

    Each added column holds a value per row; a value equal to the library's
    marker (no value) is written as ``missing``.
    """
    added = [[missing if v == MISSING else format_value(v) for v in values.tolist()]
             for values in columns.values()]
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow([*table.fields, *columns])
    for row, *cells in zip(table.rows, *added):
        writer.writerow([*row, *cells])
    return buffer.getvalue()
