"""The ``tessary`` command: forecasts and scores over a CSV file.

``tessary predict`` and ``tessary classify`` read a CSV file (or standard
input), build the target and the inputs from named columns, run the indicator
that fits the number of inputs and ``--lag``, and write the file back with one
more column. A file holding several symbols in a ``symbol`` column is computed
per symbol, on a thread pool. ``tessary sweep`` tries every combination of
listed settings and chooses one on the older bars; ``tessary evaluate`` scores
a value column against the outcomes that followed.

This module reads the command line, runs the subcommand it names and turns
what stops it into an exit status. A subcommand is a ``Subcommand`` (its
options and its run, in a module of its own: ``cli_indicator`` for predict and
classify, ``cli_sweep`` for sweep and evaluate) listed in ``SUBCOMMANDS``; the
options several share are in ``cli_options``. The work is the package's:
:mod:`tessary.table` reads and writes the file, :mod:`tessary.recipes` builds
the series, :mod:`tessary.groups` and :mod:`tessary.symbols` split them by
symbol, :mod:`tessary.pieces` runs the calls, :mod:`tessary.sweeps` and
:mod:`tessary.evaluation` choose and score.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading

from . import __version__
from ._library import LibraryNotFoundError
from .cli_indicator import CLASSIFY, PREDICT
from .cli_options import PROG, Streams
from .cli_sweep import EVALUATE, SWEEP
from .errors import InputError

SUBCOMMANDS = (PREDICT, CLASSIFY, SWEEP, EVALUATE)


def build_parser() -> argparse.ArgumentParser:
    each = ", ".join(f"{PROG} {s.name} --help" for s in SUBCOMMANDS)
    parser = argparse.ArgumentParser(
        prog=PROG, description="Nearest-pattern forecasts and scores over a CSV file.",
        epilog=f"Each subcommand has its own help: {each}.\n"
               "Errors go to standard error with exit status 1 (2 for a malformed command "
               "line),\nand no output file is written.\n",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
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
    """Turn SIGTERM and SIGHUP into Terminated while the command runs (main thread only).

    A signal the command was started with ignored stays ignored: under ``nohup`` a
    hangup must not stop the run.
    """
    if threading.current_thread() is not threading.main_thread():
        return {}
    caught = [getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]
    return {signum: signal.signal(signum, _terminate) for signum in caught
            if signal.getsignal(signum) is not signal.SIG_IGN}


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
