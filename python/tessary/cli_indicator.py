"""``tessary predict`` and ``tessary classify``: an indicator as a new column of the table."""

from __future__ import annotations

import argparse
import sys

from . import last, pieces
from .atomic import AtomicOutput
from .cli_options import (PROG, Streams, Subcommand, add_file_arguments, add_grouping_arguments,
                          add_run_arguments, add_series_arguments, find_column, int32,
                          progress_bar)
from .errors import InputError
from .exports import EXPORTS, find, input_range
from .groups import Groups, check_dates, group_rows
from .plan import MISSING, Plan
from .recipes import SeriesRecipe, parse_recipe
from .symbols import SymbolSeries, build_series, row_values
from .table import Table, format_value, read_table, write_table


def check_export(rule: str, n_inputs: int, lag: int | None, requested: str | None) -> None:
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
    p.add_argument("-w", "--window", required=True, type=int32("--window", 1),
                   help="number of past examples each bar learns from")
    p.add_argument("--horizon", default=1, type=int32("--horizon", 0),
                   help="bars between a pattern and the target it forecasts (default 1)")
    p.add_argument("--lag", type=int32("--lag", 0),
                   help="also compare the LAG bars before each bar (the Lag exports)")
    p.add_argument("--export", metavar="NAME",
                   help="check that the call uses this export (e.g. Predict3)")
    add_grouping_arguments(p)
    p.add_argument("--column", default=column, metavar="NAME",
                   help=f"name of the added column (default {column!r})")
    p.add_argument("--keep-marker", action="store_true",
                   help="write 3.4e+38 where a bar has no value, instead of leaving "
                        "the cell empty")
    p.add_argument("--last", type=int32("--last", 1), metavar="N",
                   help="write the header and the last N rows of each symbol only, computed "
                        "from the bars they need: the bytes of those rows in the full run")
    add_run_arguments(p)


def _run_indicator(args: argparse.Namespace, streams: Streams) -> None:
    rule = args.command
    if len(args.inputs) != len(args.scales):
        raise InputError(f"{len(args.inputs)} input(s) but {len(args.scales)} scale(s): give "
                         f"one --scale for each --input, in the same order")
    check_export(rule, len(args.inputs), args.lag, args.export)
    plan = Plan.build(rule, len(args.inputs), args.scales, args.window, args.horizon,
                      args.lag, keep_marker=True)
    out = AtomicOutput(args.output) if args.output != "-" else None
    try:
        table = open_table(args, streams)
        target = parse_recipe(args.target, table.header)
        inputs = [parse_recipe(s, table.header) for s in args.inputs]
        if args.column in table.header:
            raise InputError(f"the file already has a column {args.column!r}; name the new "
                             f"one with --column")
        groups = load_groups(table, args, {s.column for s in [target, *inputs]})
        series = symbol_series(table, groups, target, inputs, plan, streams)

        if args.last is not None:
            series = last.trim(plan, series, args.last)
        show = args.progress if args.progress is not None else streams.stderr.isatty()
        outputs = pieces.run_calls(plan, [(s.target, s.inputs) for s in series], args.jobs,
                                   lambda total: progress_bar(total, show))
        columns = {args.column: row_values(table.rows, series, outputs)}
        del series, outputs
        if args.last is not None:
            table, columns = last.select(table, groups, columns, args.last)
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


def open_table(args: argparse.Namespace, streams: Streams) -> Table:
    """The table of ``args.file`` (or standard input, unless it is a terminal)."""
    if args.file == "-" and streams.stdin is None and sys.stdin is not None and sys.stdin.isatty():
        raise InputError("no input: give a CSV file, or pipe one into standard input")
    return read_table(args.file, streams.stdin)


def load_groups(table: Table, args: argparse.Namespace, used: set[str]) -> Groups:
    """Read the ``used`` columns and split the rows by ``--symbol``, its dates checked
    by ``--date``."""
    header = table.header
    symbol = find_column(header, args.symbol, "symbol", "--symbol")
    date = find_column(header, args.date, "date", "--date")
    for column in used | {symbol, date} - {None}:
        if header.count(column) > 1:
            raise InputError(f"column {column!r} appears {header.count(column)} times in "
                             f"the header")
    table.load(sorted(used), [c for c in (symbol, date) if c is not None])
    groups = group_rows(table, symbol)
    if date is not None:
        check_dates(table, date, groups)
    table.release(*(c for c in (symbol, date) if c is not None and c not in used))
    return groups


def symbol_series(table: Table, groups: Groups, target: SeriesRecipe,
                  inputs: list[SeriesRecipe], plan: Plan, streams: Streams) -> list[SymbolSeries]:
    """Each symbol's series; a warning for each symbol too short for ``plan``'s horizon."""
    series, short = build_series(table, groups, target, inputs, plan)
    for name, count in short:
        where = f"symbol {name!r}" if name is not None else table.name
        print(f"{PROG}: warning: {where}: {count} bars once the transforms have their "
              f"first value, fewer than the {2 * plan.horizon} that horizon "
              f"{plan.horizon} needs; its rows get no value", file=streams.stderr)
    return series


class _TextSink:
    """A binary stream over a text one (standard output replaced by a StringIO)."""

    def __init__(self, text):
        self.text = text

    def write(self, data: bytes) -> None:
        self.text.write(data.decode())


_WARMUP = """\
The first WINDOW + HORIZON + LAG - 1 bars of each symbol (counted from the
first bar where every series has a value) have no value: the lookback. A
symbol with fewer than WINDOW + HORIZON + LAG bars has a value at its last bar
only, from the WINDOW cut to its bars - HORIZON - LAG, and one with fewer than
2 * HORIZON none at all. With --last N only the header and the last N rows of
each symbol are written, the same bytes as in the full run, and only the bars
those rows need are computed: for a script that refreshes a file every bar.
"""

EPILOG_PREDICT = """\
The value at bar i is a forecast of the target `horizon` bars later, made from
the data up to bar i only. Give the target as a quantity known at its own bar
(a trailing return, not a future one): with --target DAX:logret5 and
--horizon 5, the value at a day forecasts the log return of the next 5 days.

{warmup}
example:
  tessary predict prices.csv --date date --target DAX:logret5 --horizon 5 \\
      --input DAX:logret1/vol20 --scale 1 --input FTSE:logret1/vol20 --scale 1 \\
      --window 250 -o forecasts.csv
""".replace("{warmup}", _WARMUP)

EPILOG_CLASSIFY = """\
The value at bar i is a score in [-1, 1]: above 0 when the patterns of the past
that were followed `horizon` bars later by a target above 0 resemble the
current pattern more, on average, than those that were not.

{warmup}
example:
  tessary classify prices.csv --target DAX:logret5 --horizon 5 \\
      --input DAX:logret1 --scale 100 --input FTSE:logret1 --scale 100 \\
      --window 250 --lag 2 -o scores.csv
""".replace("{warmup}", _WARMUP)

PREDICT = Subcommand("predict", "forecast the target `horizon` bars ahead", EPILOG_PREDICT,
                     lambda p: _add_indicator_arguments(p, "forecast"), _run_indicator)
CLASSIFY = Subcommand("classify", "score whether the target `horizon` bars ahead is above 0",
                      EPILOG_CLASSIFY, lambda p: _add_indicator_arguments(p, "score"),
                      _run_indicator)
