"""Options and helpers that the command's subcommands share."""

from __future__ import annotations

import argparse
import math
import sys
from collections.abc import Callable
from dataclasses import dataclass

from . import pieces
from .errors import InputError
from .plan import INT32_MAX
from .recipes import TRANSFORM_HELP, names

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
    """A subcommand: its name, its help, a function that adds its options and one that runs it.

    ``run(args, streams)`` raises InputError for a problem with its input.
    """

    name: str
    summary: str
    epilog: str
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace, Streams], None]


def int32(name, low):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{name} must be a whole number, not {text!r}")
        if not low <= value <= INT32_MAX:
            raise argparse.ArgumentTypeError(f"{name} must be {low} to {INT32_MAX}, not {value}")
        return value
    return parse


def real(name, accept, requirement):
    """A parser of one number that ``accept`` takes; ``requirement`` says which."""
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{name} must be a number, not {text!r}")
        if not accept(value):
            raise argparse.ArgumentTypeError(f"{name} must be {requirement}, not {text!r}")
        return value
    return parse


scale = real("a scale", lambda v: math.isfinite(v) and v >= 0, "a finite number >= 0")


def add_file_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("file", nargs="?", default="-", metavar="FILE",
                   help="CSV file with a header line; - or nothing for standard input")
    p.add_argument("-o", "--output", default="-",
                   help="where to write the CSV (default: standard output)")


_SCALE_HELP = ("the scale of each input, in the order of --input: one over the difference "
               "that alone lowers an example's weight to 1/e; 0 ignores the input")


def add_series_arguments(p: argparse.ArgumentParser, scale_type=scale, scale_metavar="SCALE",
                         scale_help=_SCALE_HELP) -> None:
    p.add_argument("-t", "--target", required=True, metavar="SERIES",
                   help="the series to learn: " + TRANSFORM_HELP)
    p.add_argument("-i", "--input", action="append", default=[], metavar="SERIES",
                   dest="inputs", help="an input series, as --target; repeat for each")
    p.add_argument("-s", "--scale", action="append", default=[], type=scale_type,
                   dest="scales", metavar=scale_metavar, help=scale_help)


def add_grouping_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--symbol", metavar="COLUMN",
                   help="compute each value of this column separately (default: a "
                        "column named 'symbol', if any; '' for none)")
    p.add_argument("--date", metavar="COLUMN",
                   help="dates that must run oldest first without repeats, per symbol "
                        "(default: a column named 'date', if any; '' for none)")


def add_run_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("-j", "--jobs", type=int32("--jobs", 1), default=pieces.processors(),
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
