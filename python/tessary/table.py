"""Reading a CSV table and writing it back with more columns.

The file is read once as bytes. A vectorised scan finds its records (lines,
or several lines where a quoted field holds a line break), checks the quoting
and counts the fields; pandas' C parser converts the columns the command uses;
the output is each record's own bytes with the new cells appended, so every
other column keeps its text byte for byte.

The dialect is RFC 4180: fields separated by commas, records by ``\\n``,
``\\r\\n`` or ``\\r``; a field that holds a comma, a quote or a line break is
quoted, a quote inside it doubled. A quote anywhere else, a quoted field
never closed, or a NUL byte is an error, not a guess.
"""

from __future__ import annotations

import codecs
import csv
import io
import sys
from dataclasses import dataclass, field

import numpy as np

from .columns import Labels, optional_numbers, read_columns
from .errors import InputError
from .plan import MISSING
from .scan import Records, check_fields, scan

__all__ = ["Table", "read_table", "format_value", "write_table"]

_ROWS_PER_WRITE = 1 << 14


@dataclass
class Table:
    """A CSV file: its header, its records, and the columns read so far."""

    name: str  # for messages
    header: list[str]  # the column names, without surrounding spaces
    data: bytes  # the file (without a byte-order mark)
    records: Records  # the header record, then one per row
    _numbers: dict = field(default_factory=dict)
    _labels: dict = field(default_factory=dict)

    @property
    def rows(self) -> int:
        return len(self.records.starts) - 1

    def line(self, row: int) -> int:
        """The file line on which ``row`` starts."""
        return self.records.line(self.data, int(row) + 1)

    def where(self, row: int, column: str | None = None) -> str:
        """``name, line N, column 'c'`` for a message."""
        at = f"{self.name}, line {self.line(row)}"
        return at if column is None else f"{at}, column {column!r}"

    def load(self, numeric, text) -> None:
        """Read the ``numeric`` and ``text`` columns in one pass of pandas' C parser.

        Problems with the cells are told only when a column is asked for, so
        that they come in the order the checks ask.
        """
        numeric = [c for c in dict.fromkeys(numeric) if c not in self._numbers]
        text = [c for c in dict.fromkeys(text) if c not in self._labels]
        if numeric or text:
            numbers, labels = read_columns(self, numeric, text)
            self._numbers.update(numbers)
            self._labels.update(labels)

    def numbers(self, column: str) -> np.ndarray:
        """The column's cells as finite doubles, or an InputError naming the first bad cell."""
        self.load([column], [])
        values = self._numbers[column]
        if isinstance(values, InputError):
            raise values
        return values

    def optional_numbers(self, column: str) -> np.ndarray:
        """The column's cells as doubles, NaN where a cell is empty or the marker 3.4e+38
        (a value column the command wrote); any other cell that is not a finite number
        is an InputError."""
        return optional_numbers(self, column, self.labels(column))

    def release(self, *columns: str) -> None:
        """Let go of these columns, or of all read so far (they are read again if asked for)."""
        for column in columns or [*self._numbers, *self._labels]:
            self._numbers.pop(column, None)
            self._labels.pop(column, None)

    def labels(self, column: str) -> Labels:
        """The column's cells as text, as codes into its distinct cells."""
        self.load([], [column])
        return self._labels[column]


def _read_bytes(path: str, stdin) -> tuple[str, bytes]:
    if path == "-":
        stream = stdin if stdin is not None else sys.stdin
        try:
            data = stream.buffer.read() if hasattr(stream, "buffer") else stream.read()
        except OSError as e:
            raise InputError(f"cannot read standard input: {e.strerror or e}") from None
        return "standard input", data.encode() if isinstance(data, str) else data
    try:
        with open(path, "rb") as f:
            return path, f.read()
    except OSError as e:
        raise InputError(f"cannot read {path!r}: {e.strerror or e}") from None


def _check_utf8(name: str, data: bytes) -> None:
    if data.isascii():
        return
    decoder = codecs.getincrementaldecoder("utf-8")()
    step = 1 << 20
    for start in range(0, len(data), step):
        try:
            decoder.decode(data[start:start + step], final=start + step >= len(data))
        except UnicodeDecodeError as e:
            line = data.count(b"\n", 0, start + e.start) + 1
            raise InputError(f"{name}, line {line}: not UTF-8 text") from None


def read_table(path: str, stdin=None) -> Table:
    """Read a CSV file (``-`` for standard input): its header and the place of every row."""
    name, data = _read_bytes(path, stdin)
    if data.startswith(codecs.BOM_UTF8):
        data = data[len(codecs.BOM_UTF8):]
    _check_utf8(name, data)
    if not data or data.isspace():
        raise InputError(f"{name} is empty: expected a header line and rows")
    records, counts = scan(name, data)
    if len(records.starts) == 0:
        raise InputError(f"{name} is empty: expected a header line and rows")
    header_text = data[records.starts[0]:records.ends[0]].decode()
    fields = next(csv.reader([header_text]))
    check_fields(name, data, records, counts, len(fields))
    del counts
    if len(records.starts) == 1:
        raise InputError(f"{name} has a header but no rows")
    return Table(name, [f.strip() for f in fields], data, records)


def format_value(v: float) -> str:
    """Shortest text that reads back as the same double."""
    return repr(float(v))


def _cells(values: np.ndarray, missing: str) -> list[str]:
    cells = list(map(float.__repr__, values.tolist()))  # format_value, without a call a cell
    for i in np.flatnonzero(values == MISSING).tolist():
        cells[i] = missing
    return cells


def write_table(table: Table, columns: dict[str, np.ndarray], out, missing: str = "") -> None:
    """Write the table with ``columns`` added to the binary stream ``out``.

    Each record is written as its own bytes, without its line ending, then a
    comma and the new cells, then ``\\n``; each added column holds a value per
    row, and a value equal to the library's marker (no value) is written as
    ``missing``. Blank lines are left out.
    """
    data, records = table.data, table.records
    names = io.StringIO()
    csv.writer(names, lineterminator="").writerow(list(columns))
    out.write(data[records.starts[0]:records.ends[0]] + b"," + names.getvalue().encode()
              + b"\n")
    plain = b'"' not in data and b"\r" not in data  # a record is a line, a line ends with \n
    for first in range(1, len(records.starts), _ROWS_PER_WRITE):
        last = min(first + _ROWS_PER_WRITE, len(records.starts))
        starts, ends = records.starts[first:last], records.ends[first:last]
        if plain and np.array_equal(starts[1:], ends[:-1] + 1):
            lines = data[starts[0]:ends[-1]].decode().split("\n")
        else:
            lines = [data[s:e].decode() for s, e in zip(starts.tolist(), ends.tolist())]
        cells = [_cells(values[first - 1:last - 1], missing) for values in columns.values()]
        rows = map(",".join, zip(lines, *cells))
        out.write(("\n".join(rows) + "\n").encode())
