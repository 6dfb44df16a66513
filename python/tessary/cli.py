"""The ``tessary`` command: forecasts and scores over a CSV file.

``tessary predict`` and ``tessary classify`` read a CSV file (or standard
input), build the target and the inputs from named columns, run the indicator
that fits the number of inputs and ``--lag``, and write the file back with one
more column. A file holding several symbols in a ``symbol`` column is computed
per symbol, on a thread pool.

This module only reads the command line and hands the work to the package:
:mod:`tessary.table` reads and writes the file, :mod:`tessary.recipes` builds
the series, :mod:`tessary.symbols` splits them by symbol and
:mod:`tessary.pieces` runs the calls. A subcommand is one entry of
``SUBCOMMANDS``: a name, its help, a function that adds its options and one
that runs it.
"""

from __future__ import annotations

import argparse
import math
import os
import signal
import sys
import threading
from collections.abc import Callable
from dataclasses import dataclass

from . import pieces
from ._library import LibraryNotFoundError
from .atomic import AtomicOutput
from .errors import InputError
from .exports import EXPORTS, find, input_range
from .plan import INT32_MAX, MISSING, Plan
from .recipes import TRANSFORM_HELP, names, parse_recipe
from .groups import check_dates, group_rows
from .symbols import build_series, row_values
from .table import format_value, read_table, write_table

PROG = "tessary"

#: Seconds a run must last before its progress bar shows.
PROGRESS_DELAY = 0.5


@dataclass(frozen=True)
class Streams:
    """Where a run reads and writes: standard input, output and error."""

    stdin: object
    stdout: object
    stderr: object


@dataclass(frozen=True)
class Subcommand:
    name: str
    summary: str
    epilog: str
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace, Streams], None]


# --------------------------------------------------------------------------
# Options that several subcommands share


def _int32(name, low):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{name} must be a whole number, not {text!r}")
        if not low <= value <= INT32_MAX:
            raise argparse.ArgumentTypeError(f"{name} must be {low} to {INT32_MAX}, not {value}")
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


def add_file_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("file", nargs="?", default="-", metavar="FILE",
                   help="CSV file with a header line; - or nothing for standard input")
    p.add_argument("-o", "--output", default="-",
                   help="where to write the CSV (default: standard output)")


def add_series_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("-t", "--target", required=True, metavar="SERIES",
                   help="the series to learn: " + TRANSFORM_HELP)
    p.add_argument("-i", "--input", action="append", default=[], metavar="SERIES",
                   dest="inputs", help="an input series, as --target; repeat for each")
    p.add_argument("-s", "--scale", action="append", default=[], type=_scale,
                   dest="scales", metavar="SCALE",
                   help="the scale of each input, in the order of --input: one over the "
                        "difference that alone lowers an example's weight to 1/e; 0 "
                        "ignores the input")


def add_grouping_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--symbol", metavar="COLUMN",
                   help="compute each value of this column separately (default: a "
                        "column named 'symbol', if any; '' for none)")
    p.add_argument("--date", metavar="COLUMN",
                   help="dates that must run oldest first without repeats, per symbol "
                        "(default: a column named 'date', if any; '' for none)")


def add_run_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("-j", "--jobs", type=_int32("--jobs", 1), default=pieces.processors(),
                   help="threads (default: the number of processors)")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="progress bar on standard error (default: when it is a terminal)")


def find_column(header: list[str], requested: str | None, default: str,
                option: str) -> str | None:
    """The column an option names; by default one named ``default`` if any; '' for none."""
    if requested == "":
        return None
    if requested is not None:
        if requested not in header:
            raise InputError(f"unknown {option} column {requested!r}; the columns are "
                             f"{names(header)}")
        return requested
    for name in header:
        if name.lower() == default:
            return name
    return None


def progress_bar(total: int, show: bool):
    """A progress bar on standard error, or None when not shown (or without tqdm)."""
    if not show:
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="bar", unit_scale=True, file=sys.stderr, delay=PROGRESS_DELAY,
                dynamic_ncols=True, leave=False)


# --------------------------------------------------------------------------
# predict and classify


def _check_export(rule: str, n_inputs: int, lag: int | None, requested: str | None) -> None:
    """The number of inputs and --lag must choose an export, the one --export names if given."""
    lagged = lag is not None
    if find(rule, n_inputs, lagged) is None:
        lo, hi = input_range(rule, lagged)
        olo, ohi = input_range(rule, not lagged)
        with_, without = ("with", "without") if lagged else ("without", "with")
        raise InputError(f"{rule} takes {lo} to {hi} inputs {with_} --lag, {olo} to {ohi} "
                         f"{without} it; got {n_inputs}")
    if requested is None:
        return
    export = EXPORTS.get(requested)
    if export is None:
        raise InputError(f"unknown export {requested!r}; the exports are "
                         f"{', '.join(sorted(EXPORTS))}")
    if export.rule != rule:
        raise InputError(f"{requested} is run by 'tessary {export.rule}', not 'tessary {rule}'")
    if export.lagged != lagged:
        raise InputError(f"{requested} {'needs' if export.lagged else 'takes no'} --lag")
    if export.inputs != n_inputs:
        raise InputError(f"{requested} takes {export.inputs} input"
                         f"{'s' if export.inputs > 1 else ''}; got {n_inputs}")


def _add_indicator_arguments(p: argparse.ArgumentParser, column: str) -> None:
    add_file_arguments(p)
    add_series_arguments(p)
    p.add_argument("-w", "--window", required=True, type=_int32("--window", 1),
                   help="number of past examples each bar learns from")
    p.add_argument("--horizon", default=1, type=_int32("--horizon", 0),
                   help="bars between a pattern and the target it forecasts (default 1)")
    p.add_argument("--lag", type=_int32("--lag", 0),
                   help="also compare the LAG bars before each bar (the Lag exports)")
    p.add_argument("--export", metavar="NAME",
                   help="check that the call uses this export (e.g. Predict3)")
    add_grouping_arguments(p)
    p.add_argument("--column", default=column, metavar="NAME",
                   help=f"name of the added column (default {column!r})")
    p.add_argument("--keep-marker", action="store_true",
                   help="write 3.4e+38 where a bar has no value, instead of leaving "
                        "the cell empty")
    add_run_arguments(p)


def _run_indicator(args: argparse.Namespace, streams: Streams) -> None:
    rule = args.command
    if len(args.inputs) != len(args.scales):
        raise InputError(f"{len(args.inputs)} input(s) but {len(args.scales)} scale(s): give "
                         f"one --scale for each --input, in the same order")
    _check_export(rule, len(args.inputs), args.lag, args.export)
    plan = Plan.build(rule, len(args.inputs), args.scales, args.window, args.horizon,
                      args.lag, keep_marker=True)
    if args.file == "-" and streams.stdin is None and sys.stdin is not None and sys.stdin.isatty():
        raise InputError("no input: give a CSV file, or pipe one into standard input")

    out = AtomicOutput(args.output) if args.output != "-" else None
    try:
        table = read_table(args.file, streams.stdin)
        header = table.header
        target = parse_recipe(args.target, header)
        inputs = [parse_recipe(s, header) for s in args.inputs]
        symbol = find_column(header, args.symbol, "symbol", "--symbol")
        date = find_column(header, args.date, "date", "--date")
        if args.column in header:
            raise InputError(f"the file already has a column {args.column!r}; name the new "
                             f"one with --column")
        used = {s.column for s in [target, *inputs]}
        for column in used | {symbol, date} - {None}:
            if header.count(column) > 1:
                raise InputError(f"column {column!r} appears {header.count(column)} times in "
                                 f"the header")

        table.load(sorted(used), [c for c in (symbol, date) if c is not None])
        groups = group_rows(table, symbol)
        if date is not None:
            check_dates(table, date, groups)
        table.release(*(c for c in (symbol, date) if c is not None and c not in used))
        series, short = build_series(table, groups, target, inputs, plan)
        for name, count in short:
            where = f"symbol {name!r}" if name is not None else table.name
            print(f"{PROG}: warning: {where}: {count} bars once the transforms have their "
                  f"first value, fewer than the {2 * plan.horizon} that horizon "
                  f"{plan.horizon} needs; its rows get no value", file=streams.stderr)

        show = args.progress if args.progress is not None else streams.stderr.isatty()
        outputs = pieces.run_calls(plan, [(s.target, s.inputs) for s in series], args.jobs,
                                   lambda total: progress_bar(total, show))
        columns = {args.column: row_values(table.rows, series, outputs)}
        del series, outputs
        missing = format_value(MISSING) if args.keep_marker else ""
        if out is not None:
            write_table(table, columns, out.open(), missing)
            out.commit()
            out = None
        else:
            stream = getattr(streams.stdout, "buffer", None)
            write_table(table, columns, stream if stream is not None else _TextSink(streams.stdout),
                        missing)
            streams.stdout.flush()
    finally:
        if out is not None:
            out.discard()


class _TextSink:
    """A binary stream over a text one (standard output replaced by a StringIO)."""

    def __init__(self, text):
        self.text = text

    def write(self, data: bytes) -> None:
        self.text.write(data.decode())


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

SUBCOMMANDS = (
    Subcommand("predict", "forecast the target `horizon` bars ahead", EPILOG_PREDICT,
               lambda p: _add_indicator_arguments(p, "forecast"), _run_indicator),
    Subcommand("classify", "score whether the target `horizon` bars ahead is above 0",
               EPILOG_CLASSIFY, lambda p: _add_indicator_arguments(p, "score"), _run_indicator),
)


# --------------------------------------------------------------------------
# The command line


def build_parser() -> argparse.ArgumentParser:
    each = ", ".join(f"{PROG} {s.name} --help" for s in SUBCOMMANDS)
    parser = argparse.ArgumentParser(
        prog=PROG, description="Nearest-pattern forecasts and scores over a CSV file.",
        epilog=f"Each subcommand has its own help: {each}.\n"
               "Errors go to standard error with exit status 1 (2 for a malformed command "
               "line),\nand no output file is written.\n",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True,
                                metavar="{" + ",".join(s.name for s in SUBCOMMANDS) + "}")
    for s in SUBCOMMANDS:
        p = sub.add_parser(s.name, help=s.summary, description=s.summary[0].upper()
                           + s.summary[1:] + ".", epilog=s.epilog,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        s.add_arguments(p)
        p.set_defaults(subcommand=s)
    return parser


def run(args: argparse.Namespace, stdin=None, stdout=None, stderr=None) -> None:
    """Carry out a parsed command line; a problem with the input raises InputError."""
    args.subcommand.run(args, Streams(stdin, stdout if stdout is not None else sys.stdout,
                                      stderr if stderr is not None else sys.stderr))


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwind like an interrupt, so the output is discarded."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _terminate(signum, frame):
    raise Terminated(signum)


def _catch_termination() -> dict:
    """Turn SIGTERM and SIGHUP into Terminated while the command runs (main thread only)."""
    if threading.current_thread() is not threading.main_thread():
        return {}
    caught = [getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]
    return {signum: signal.signal(signum, _terminate) for signum in caught}


def main(argv=None) -> int:
    """Run the command; returns the exit status (128 + the signal's number when stopped by one)."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return int(e.code or 0) if not isinstance(e.code, str) else 2
    previous = _catch_termination()
    try:
        run(args)
    except (InputError, LibraryNotFoundError) as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing written", file=sys.stderr)
        return 128 + signal.SIGINT
    except Terminated as e:
        print(f"{PROG}: {signal.strsignal(e.signum).lower()}; nothing written", file=sys.stderr)
        return 128 + e.signum
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
    return 0


if __name__ == "__main__":
    sys.exit(main())
