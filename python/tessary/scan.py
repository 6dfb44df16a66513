"""Where the records of a CSV file begin and end, found with vectorised byte scans.

A line ending or a comma counts only outside quotes: where the number of
quotes before it is even (a doubled quote inside a quoted field adds two). The
file is scanned in blocks of a few megabytes, so the scan needs little memory
beyond the offsets it returns.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .errors import InputError

__all__ = ["Records", "scan", "check_fields", "line_at"]

_BLOCK = 1 << 20
_NL, _CR, _QUOTE, _COMMA = 10, 13, 34, 44


@dataclass
class Records:
    """The non-blank records of a file: their byte ranges, without the line endings."""

    starts: np.ndarray
    ends: np.ndarray

    def line(self, data: bytes, i: int) -> int:
        """The file line on which record ``i`` starts (line breaks inside quotes count)."""
        return line_at(data, int(self.starts[i]))


def check_fields(name: str, data: bytes, records: Records, fields: np.ndarray,
                 expected: int) -> None:
    """Every record after the first (the header) has ``expected`` fields."""
    wrong = np.flatnonzero(fields[1:] != expected)
    if wrong.size:
        i = int(wrong[0]) + 1
        raise InputError(f"{name}, line {records.line(data, i)}: {fields[i]} fields, "
                         f"but the header has {expected}")
    if expected == 1:  # pandas skips a line of spaces, which would shift the rows
        for i in range(1, len(records.starts)):
            if not data[records.starts[i]:records.ends[i]].strip(b" \t"):
                raise InputError(f"{name}, line {records.line(data, i)}: a line of nothing "
                                 "but spaces")


def line_at(data: bytes, offset: int) -> int:
    """The line of the byte at ``offset``: line breaks before it (\\n, \\r\\n or \\r), plus one."""
    breaks = data.count(b"\n", 0, offset)
    if b"\r" in data:
        breaks += data.count(b"\r", 0, offset) - data.count(b"\r\n", 0, offset)
    return breaks + 1


def _check_quotes(name: str, data: bytes, a: np.ndarray, quotes: np.ndarray, before: int,
                  previous: int) -> None:
    """Quotes ``before`` + 0, 1, ... at ``quotes`` must open a field or close one.

    An even-numbered quote opens a field: it follows a comma, a line ending,
    the start of the file or the quote that closed the field's first part
    (``""`` inside a field). An odd-numbered one closes it: a comma, a line
    ending, the end of the file or a second quote follows.
    """
    if not quotes.size:
        return
    opening = (before + np.arange(quotes.size)) % 2 == 0
    prev = a[np.maximum(quotes - 1, 0)]
    ok_open = (quotes == 0) | (prev == _COMMA) | (prev == _NL) | (prev == _CR) | (prev == _QUOTE)
    nxt = a[np.minimum(quotes + 1, len(a) - 1)]
    ok_close = ((quotes + 1 == len(a)) | (nxt == _COMMA) | (nxt == _NL) | (nxt == _CR)
                | (nxt == _QUOTE))
    bad = np.flatnonzero(np.where(opening, ~ok_open, ~ok_close))
    if not bad.size:
        return
    k = int(bad[0])
    at = int(quotes[k])
    if opening[k]:
        raise InputError(f"{name}, line {line_at(data, at)}: a quote inside a field that does "
                         f"not start with one (quote the whole field and double the quote)")
    opened = int(quotes[k - 1]) if k > 0 else previous
    raise InputError(f"{name}, line {line_at(data, at)}: text after the closing quote of a "
                     f"field opened on line {line_at(data, opened)}")


def scan(name: str, data: bytes) -> tuple[Records, np.ndarray]:
    """The records of ``data`` and their numbers of fields, or an InputError for a
    NUL byte or misplaced quotes."""
    nul = data.find(b"\0")
    if nul >= 0:
        raise InputError(f"{name}, line {line_at(data, nul)}: a NUL byte, which CSV text "
                         "never holds")
    a = np.frombuffer(data, dtype=np.uint8)
    n = len(a)
    offset = np.int32 if n < 2**31 - 1 else np.int64  # halves the memory of the offsets
    has_quotes, has_cr = b'"' in data, b"\r" in data
    ends_parts, commas_parts = [], []
    quotes_before = commas_before = 0
    last_quote = -1
    for b in range(0, n, _BLOCK):
        block = a[b:b + _BLOCK]
        ends = np.flatnonzero(block == _NL) + b
        if has_cr:  # a \r not followed by \n ends a line too
            cr = np.flatnonzero(block == _CR) + b
            lone = cr[(cr + 1 == n) | (a[np.minimum(cr + 1, n - 1)] != _NL)]
            ends = np.sort(np.concatenate([ends, lone]))
        commas = np.flatnonzero(block == _COMMA) + b
        if has_quotes:
            quotes = np.flatnonzero(block == _QUOTE) + b
            _check_quotes(name, data, a, quotes, quotes_before, last_quote)
            ends = ends[(quotes_before + np.searchsorted(quotes, ends)) % 2 == 0]
            commas = commas[(quotes_before + np.searchsorted(quotes, commas)) % 2 == 0]
            quotes_before += quotes.size
            last_quote = int(quotes[-1]) if quotes.size else last_quote
        ends_parts.append(ends.astype(offset))
        commas_parts.append((commas_before + np.searchsorted(commas, ends)).astype(offset))
        commas_before += commas.size
    if quotes_before % 2:
        raise InputError(f"{name}, line {line_at(data, last_quote)}: a quoted field starts here "
                         "and is never closed")
    if not ends_parts or not ends_parts[-1].size or ends_parts[-1][-1] != n - 1:
        ends_parts.append(np.array([n], dtype=offset))  # a last line without a line ending
        commas_parts.append(np.array([commas_before], dtype=offset))

    ends = np.concatenate(ends_parts)
    del ends_parts
    fields = np.concatenate(commas_parts)
    del commas_parts
    fields[1:] -= fields[:-1].copy()
    fields += 1
    starts = np.empty_like(ends)
    starts[0] = 0
    starts[1:] = ends[:-1] + 1
    if has_cr:  # \r\n: the record ends before the \r
        crlf = np.flatnonzero((ends < n) & (ends > starts))
        crlf = crlf[(a[ends[crlf]] == _NL) & (a[ends[crlf] - 1] == _CR)]
        ends[crlf] -= 1
    blank = np.flatnonzero(ends == starts)
    if blank.size:
        keep = ends > starts
        starts, ends, fields = starts[keep], ends[keep], fields[keep]
    return Records(starts, ends), fields
