"""The ``tessary`` command: forecasts and scores over a CSV file.

``tessary predict`` and ``tessary classify`` read a CSV file (or standard
input), build the target and the inputs from named columns, run the indicator
that fits the number of inputs and ``--lag``, and write the file back with one
more column. A file holding several symbols in a ``symbol`` column is computed
per symbol, on a thread pool.
"""

from __future__ import annotations

import argparse
import csv
import io
import math
import os
import re
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from datetime import datetime

import numpy as np

from . import __version__
from ._library import LibraryNotFoundError

PROG = "tessary"

#: Distance terms (bars x window x inputs x (lag + 1)) that one call computes,
#: roughly, when a long series is split into pieces for the thread pool and the
#: progress bar. Every piece carries the bars its first value learns from, so
#: the values are the same bits as one call over the whole series.
CHUNK_TERMS = 4_000_000

#: Seconds a run must last before its progress bar shows.
PROGRESS_DELAY = 0.5

_INT32_MAX = 2**31 - 1
_DEFAULT_VOL = 20


class CliError(Exception):
    """A problem with the command's input: reported in one line, exit status 1."""


# --------------------------------------------------------------------------
# Series recipes: COLUMN[:TRANSFORM]

_TRANSFORM = re.compile(r"(value|diff(\d*)|logret(\d*))(?:/vol(\d*))?")

TRANSFORM_HELP = (
    "COLUMN or COLUMN:TRANSFORM, where TRANSFORM is value (the default), diffK "
    "(x[i] - x[i-K]), logretK (ln(x[i] / x[i-K]), for positive values) and any "
    f"of these followed by /volN (divided by its standard deviation over the "
    f"last N bars); K defaults to 1 and N to {_DEFAULT_VOL}"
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
        raise CliError(f"unknown column {text!r}; the columns are {_names(columns)}")
    match = _TRANSFORM.fullmatch(transform)
    if not match:
        raise CliError(f"unknown transform {transform!r} in {text!r}: use {TRANSFORM_HELP}")
    name, diff_k, logret_k, vol = match.groups()
    kind = "value" if name == "value" else name.rstrip("0123456789")
    k = int((diff_k if kind == "diff" else logret_k) or 1) if kind != "value" else 0
    window = (int(vol) if vol else _DEFAULT_VOL) if "/vol" in transform else 0
    if kind != "value" and k < 1:
        raise CliError(f"{text!r}: the difference must span at least 1 bar")
    if "/vol" in transform and window < 2:
        raise CliError(f"{text!r}: the volatility needs at least 2 bars")
    return SeriesRecipe(text, column, kind, k, window)


def _names(columns) -> str:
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
                raise CliError(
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
            raise CliError(
                f"line {lines[zero[0]]}, column {recipe.column!r}: {recipe.text} is "
                f"constant over the {n} bars up to this line, so its volatility is 0")
        y = y / vol
    bad = np.flatnonzero(~np.isfinite(y[recipe.warmup:]))
    if bad.size:
        i = recipe.warmup + bad[0]
        raise CliError(f"line {lines[i]}, column {recipe.column!r}: {recipe.text} is not "
                       f"a finite number there ({float(y[i])!r})")
    return y


# --------------------------------------------------------------------------
# Reading the file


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
            raise CliError(f"cannot read standard input: {e.strerror or e}") from None
    else:
        name = path
        try:
            with open(path, "rb") as f:
                text = f.read()
        except OSError as e:
            raise CliError(f"cannot read {path!r}: {e.strerror or e}") from None
    if isinstance(text, bytes):
        try:
            text = text.decode("utf-8-sig")
        except UnicodeDecodeError as e:
            line = text[: e.start].count(b"\n") + 1
            raise CliError(f"{name}, line {line}: not UTF-8 text") from None
    if not text.strip():
        raise CliError(f"{name} is empty: expected a header line and rows")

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
                    raise CliError(f"{name}, line {start}: {len(fields)} fields, but the "
                                   f"header has {len(header)}")
                rows.append(fields)
                lines.append(start)
            start = reader.line_num + 1
    except csv.Error as e:
        raise CliError(f"{name}, line {reader.line_num}: {e}") from None
    if not rows:
        raise CliError(f"{name} has a header but no rows")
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
                raise CliError(f"{table.name}, line {table.lines[i]}, column {column!r}: "
                               f"{what}") from None
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        i = bad[0]
        raise CliError(f"{table.name}, line {table.lines[i]}, column {column!r}: "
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
                raise CliError(
                    f"{table.name}, line {table.lines[r]}, column {column!r}: cannot "
                    f"read {cell.strip()!r} as a date (use ISO 8601 such as 2024-01-31 "
                    f"or a number, or --date '' to leave dates unchecked)") from None
            if previous is not None:
                p_row, p_when = previous
                try:
                    order = (when > p_when) - (when < p_when)
                except TypeError:
                    raise CliError(
                        f"{table.name}, line {table.lines[r]}, column {column!r}: "
                        f"{cell.strip()!r} cannot be compared with the date on line "
                        f"{table.lines[p_row]}") from None
                where = f" of symbol {symbol!r}" if symbol is not None else ""
                if order == 0:
                    raise CliError(
                        f"{table.name}: duplicate date {cell.strip()!r}{where} on lines "
                        f"{table.lines[p_row]} and {table.lines[r]}")
                if order < 0:
                    raise CliError(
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


# --------------------------------------------------------------------------
# Computing


def export_name(command: str, inputs: int, lag: int | None) -> str:
    rule = "Predict" if command == "predict" else "Classify"
    if lag is None:
        if not 2 <= inputs <= 6:
            raise CliError(f"{command} takes 2 to 6 inputs without --lag, 1 to 4 with "
                           f"it; got {inputs}")
        return f"{rule}{inputs}"
    if not 1 <= inputs <= 4:
        raise CliError(f"{command} takes 1 to 4 inputs with --lag, 2 to 6 without it; "
                       f"got {inputs}")
    return f"Lag{rule}{inputs}"


EXPORTS = tuple(
    [f"Classify{m}" for m in range(2, 7)] + [f"LagClassify{m}" for m in range(1, 5)]
    + [f"LagPredict{m}" for m in range(1, 5)] + [f"Predict{m}" for m in range(2, 7)])


def check_export(requested: str, command: str, inputs: int, lag: int | None) -> None:
    """A named export must exist and agree with the command, inputs and lag."""
    if requested not in EXPORTS:
        raise CliError(f"unknown export {requested!r}; the exports are {', '.join(EXPORTS)}")
    fits = export_name(command, inputs, lag) if (
        (lag is None and 2 <= inputs <= 6) or (lag is not None and 1 <= inputs <= 4)) else None
    if requested == fits:
        return
    rule = "predict" if "Predict" in requested else "classify"
    lagged = requested.startswith("Lag")
    m = int(requested[-1])
    if rule != command:
        raise CliError(f"{requested} is run by 'tessary {rule}', not 'tessary {command}'")
    if lagged != (lag is not None):
        raise CliError(f"{requested} {'needs' if lagged else 'takes no'} --lag")
    raise CliError(f"{requested} takes {m} input{'s' if m > 1 else ''}; got {inputs}")


def plan_pieces(count: int, window: int, horizon: int, lag: int, inputs: int):
    """Split one series into pieces that give the bits of a single call.

    Returns ``(first, pieces)``: the bars before ``first`` have no value, and
    each piece ``(start, stop)`` is computed by a call over bars
    ``start - first .. stop - 1``. A call over ``c`` bars uses the horizon
    ``min(horizon, c // 2)`` and the window ``min(window, c - h - lag)``; a
    piece holds at least ``window + horizon + lag`` and ``2 * horizon`` bars,
    so both are those of the whole series.
    """
    h = min(horizon, count // 2)
    n = min(window, count - h - lag)
    first = n + h + lag - 1
    if n <= 0 or n < window or h < horizon:
        return None, [(0, count)]
    per_bar = max(1, window * inputs * (lag + 1))
    size = max(CHUNK_TERMS // per_bar, 2 * horizon, 1)
    bars = count - first
    pieces = max(1, bars // size)
    edges = [first + (bars * p) // pieces for p in range(pieces + 1)]
    return first, list(zip(edges[:-1], edges[1:]))


@dataclass
class Job:
    symbol: object
    rows: np.ndarray  # rows of the table that receive the values
    target: np.ndarray
    inputs: list
    values: np.ndarray | None = None  # output, with the marker where no value


def run_jobs(jobs, function, scales, window, horizon, lag, threads, progress, marker):
    """Compute every job on a thread pool, long series in pieces."""
    lag_bars = lag or 0
    tasks = []
    for job in jobs:
        count = len(job.target)
        job.values = np.full(count, marker)
        first, pieces = plan_pieces(count, window, horizon, lag_bars, len(job.inputs))
        for start, stop in pieces:
            begin = 0 if first is None else start - first
            tasks.append((job, begin, start, stop))

    def work(task):
        job, begin, start, stop = task
        out = function(job.target[begin:stop], *(x[begin:stop] for x in job.inputs),
                       scales=scales, window=window, horizon=horizon, lag=lag,
                       keep_marker=True)
        out = np.asarray(out, dtype=np.float64)
        job.values[start:stop] = out[start - begin:]
        return stop - start

    total = sum(stop - start for _, _, start, stop in tasks)
    bar = _progress(total, progress)
    try:
        if threads <= 1 or len(tasks) == 1:
            for task in tasks:
                bar.update(work(task))
        else:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                for done in as_completed([pool.submit(work, task) for task in tasks]):
                    bar.update(done.result())
    finally:
        bar.close()


class _NoProgress:
    def update(self, n):
        pass

    def close(self):
        pass


def _progress(total: int, show: bool):
    if not show:
        return _NoProgress()
    try:
        from tqdm import tqdm
    except ImportError:
        return _NoProgress()
    return tqdm(total=total, unit="bar", unit_scale=True, file=sys.stderr, delay=PROGRESS_DELAY,
                dynamic_ncols=True, leave=False)


# --------------------------------------------------------------------------
# Writing


def format_value(v: float) -> str:
    """Shortest text that reads back as the same double."""
    return repr(float(v))


class AtomicOutput:
    """A file that appears under its name only when complete.

    Written to a hidden temporary file in the same directory and renamed over
    the target at the end; removed if anything fails before.
    """

    def __init__(self, path: str):
        self.path = path
        directory = os.path.dirname(os.path.abspath(path))
        try:
            fd, self.tmp = tempfile.mkstemp(
                dir=directory, prefix=f".{os.path.basename(path)}.", suffix=".tmp")
        except OSError as e:
            raise CliError(f"cannot write {path!r}: {e.strerror or e}") from None
        os.close(fd)

    def commit(self, text: str) -> None:
        try:
            with open(self.tmp, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.tmp, 0o666 & ~umask)
            os.replace(self.tmp, self.path)
        except OSError as e:
            raise CliError(f"cannot write {self.path!r}: {e.strerror or e}") from None

    def discard(self) -> None:
        try:
            os.unlink(self.tmp)
        except FileNotFoundError:
            pass


# --------------------------------------------------------------------------
# The command line


EPILOG_PREDICT = """\
The value at bar i is a forecast of the target `horizon` bars later, made from
the data up to bar i only. Give the target as a quantity known at its own bar
(a trailing return, not a future one): with --target DAX:logret5 and
--horizon 5, the value at a day forecasts the log return of the next 5 days.

example:
  tessary predict prices.csv --date date --target DAX:logret5 --horizon 5 \\
      --input DAX:logret1/vol20 --scale 1 --input FTSE:logret1/vol20 --scale 1 \\
      --window 250 -o forecasts.csv
"""

EPILOG_CLASSIFY = """\
The value at bar i is a score in [-1, 1]: above 0 when the patterns of the past
that were followed `horizon` bars later by a target above 0 resemble the
current pattern more, on average, than those that were not.

example:
  tessary classify prices.csv --target DAX:logret5 --horizon 5 \\
      --input DAX:logret1 --scale 100 --input FTSE:logret1 --scale 100 \\
      --window 250 --lag 2 -o scores.csv
"""

EPILOG_MAIN = """\
Each subcommand has its own help: tessary predict --help, tessary classify --help.
Errors go to standard error with exit status 1 (2 for a malformed command line),
and no output file is written.
"""


def _int32(name, low):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{name} must be a whole number, not {text!r}")
        if not low <= value <= _INT32_MAX:
            raise argparse.ArgumentTypeError(f"{name} must be {low} to {_INT32_MAX}, not {value}")
        return value
    return parse


def _scale(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a scale must be a number, not {text!r}")
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"a scale must be a finite number >= 0, not {text!r}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Nearest-pattern forecasts and scores over a CSV file.",
        epilog=EPILOG_MAIN, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="{predict,classify}", required=True)
    for command, summary, epilog, column in (
            ("predict", "forecast the target `horizon` bars ahead", EPILOG_PREDICT,
             "forecast"),
            ("classify", "score whether the target `horizon` bars ahead is above 0",
             EPILOG_CLASSIFY, "score")):
        p = sub.add_parser(command, help=summary, description=summary[0].upper() + summary[1:]
                           + ".", epilog=epilog,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        p.add_argument("file", nargs="?", default="-", metavar="FILE",
                       help="CSV file with a header line; - or nothing for standard input")
        p.add_argument("-o", "--output", default="-",
                       help="where to write the CSV (default: standard output)")
        p.add_argument("-t", "--target", required=True, metavar="SERIES",
                       help="the series to learn: " + TRANSFORM_HELP)
        p.add_argument("-i", "--input", action="append", default=[], metavar="SERIES",
                       dest="inputs", help="an input series, as --target; repeat for each")
        p.add_argument("-s", "--scale", action="append", default=[], type=_scale,
                       dest="scales", metavar="SCALE",
                       help="the scale of each input, in the order of --input: one over the "
                            "difference that alone lowers an example's weight to 1/e; 0 "
                            "ignores the input")
        p.add_argument("-w", "--window", required=True, type=_int32("--window", 1),
                       help="number of past examples each bar learns from")
        p.add_argument("--horizon", default=1, type=_int32("--horizon", 0),
                       help="bars between a pattern and the target it forecasts (default 1)")
        p.add_argument("--lag", type=_int32("--lag", 0),
                       help="also compare the LAG bars before each bar (the Lag exports)")
        p.add_argument("--export", metavar="NAME",
                       help="check that the call uses this export (e.g. Predict3)")
        p.add_argument("--symbol", metavar="COLUMN",
                       help="compute each value of this column separately (default: a "
                            "column named 'symbol', if any; '' for none)")
        p.add_argument("--date", metavar="COLUMN",
                       help="dates that must run oldest first without repeats, per symbol "
                            "(default: a column named 'date', if any; '' for none)")
        p.add_argument("--column", default=column, metavar="NAME",
                       help=f"name of the added column (default {column!r})")
        p.add_argument("--keep-marker", action="store_true",
                       help="write 3.4e+38 where a bar has no value, instead of leaving "
                            "the cell empty")
        p.add_argument("-j", "--jobs", type=_int32("--jobs", 1), default=os.cpu_count() or 1,
                       help="threads (default: the number of processors)")
        p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                       help="progress bar on standard error (default: when it is a terminal)")
    return parser


def _find_column(header, requested, default, option):
    if requested == "":
        return None
    if requested is not None:
        if requested not in header:
            raise CliError(f"unknown {option} column {requested!r}; the columns are "
                           f"{_names(header)}")
        return requested
    for name in header:
        if name.lower() == default:
            return name
    return None


def build_jobs(table: Table, groups: dict, target: SeriesRecipe, inputs: list[SeriesRecipe],
               horizon: int, stderr) -> list[Job]:
    """One job per symbol: its series from the first bar where all have a value."""
    recipes = [target, *inputs]
    raw = {column: numeric_column(table, column) for column in sorted({s.column for s in recipes})}
    skip = max(recipe.warmup for recipe in recipes)
    jobs = []
    for symbol, rows in groups.items():
        lines = table.lines[rows]
        series = {recipe: transform(recipe, raw[recipe.column][rows], lines) for recipe in set(recipes)}
        count = len(rows) - skip
        if count < 2 * horizon:
            # The library would cut the horizon to count // 2: a forecast of
            # something else. Leave these rows without a value instead.
            where = f"symbol {symbol!r}" if symbol is not None else table.name
            print(f"{PROG}: warning: {where}: {max(count, 0)} bars once the transforms "
                  f"have their first value, fewer than the {2 * horizon} that horizon "
                  f"{horizon} needs; its rows get no value", file=stderr)
            continue
        if count > _INT32_MAX:
            raise CliError(f"{table.name}: a series of {count} bars is longer than one call "
                           f"can take ({_INT32_MAX})")
        jobs.append(Job(symbol, rows[skip:], np.ascontiguousarray(series[target][skip:]),
                        [np.ascontiguousarray(series[s][skip:]) for s in inputs]))
    return jobs


def render(table: Table, jobs: list[Job], column: str, no_value: float | None,
           marker: float) -> str:
    """The table with the added column, as CSV text."""
    empty = format_value(no_value) if no_value is not None else ""
    cells = [empty] * len(table.rows)
    for job in jobs:
        for r, v in zip(job.rows.tolist(), job.values.tolist()):
            cells[r] = empty if v == marker else format_value(v)
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow([*table.fields, column])
    for row, cell in zip(table.rows, cells):
        writer.writerow([*row, cell])
    return buffer.getvalue()


def run(args, stdin=None, stdout=None, stderr=None) -> None:
    """Carry out a parsed command line; a problem with the input raises CliError."""
    stdout = stdout if stdout is not None else sys.stdout
    stderr = stderr if stderr is not None else sys.stderr
    if len(args.inputs) != len(args.scales):
        raise CliError(f"{len(args.inputs)} input(s) but {len(args.scales)} scale(s): give "
                       f"one --scale for each --input, in the same order")
    export_name(args.command, len(args.inputs), args.lag)
    if args.export is not None:
        check_export(args.export, args.command, len(args.inputs), args.lag)
    if args.file == "-" and stdin is None and sys.stdin is not None and sys.stdin.isatty():
        raise CliError("no input: give a CSV file, or pipe one into standard input")

    out = AtomicOutput(args.output) if args.output != "-" else None
    try:
        table = read_table(args.file, stdin)
        header = table.header
        target = parse_recipe(args.target, header)
        inputs = [parse_recipe(s, header) for s in args.inputs]
        symbol = _find_column(header, args.symbol, "symbol", "--symbol")
        date = _find_column(header, args.date, "date", "--date")
        if args.column in header:
            raise CliError(f"the file already has a column {args.column!r}; name the new one "
                           f"with --column")
        used = {s.column for s in [target, *inputs]}
        for column in used | {symbol, date} - {None}:
            if header.count(column) > 1:
                raise CliError(f"column {column!r} appears {header.count(column)} times in "
                               f"the header")

        groups = group_rows(table, symbol)
        if date is not None:
            check_dates(table, date, groups)
        jobs = build_jobs(table, groups, target, inputs, args.horizon, stderr)

        import tessary  # the library is loaded only when there is work to do
        function = tessary.predict if args.command == "predict" else tessary.classify
        marker = float(tessary.MISSING)
        progress = args.progress if args.progress is not None else stderr.isatty()
        run_jobs(jobs, function, args.scales, args.window, args.horizon, args.lag,
                 args.jobs, progress, marker)

        text = render(table, jobs, args.column, marker if args.keep_marker else None, marker)
        if out is not None:
            out.commit(text)
            out = None
        else:
            stdout.write(text)
            stdout.flush()
    finally:
        if out is not None:
            out.discard()


def main(argv=None) -> int:
    """Run the command; returns the exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return int(e.code or 0) if not isinstance(e.code, str) else 2
    try:
        run(args)
    except CliError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    except LibraryNotFoundError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing written", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
