#!/usr/bin/python3
"""The tessary command on a large file: time outside the library calls, and peak memory.

Generates a CSV file of 250 symbols x 4,000 daily closes (1,000,000 rows), then
measures, each in a fresh interpreter and in the same run:

- pandas' own ``read_csv`` + ``to_csv`` of the file: the yardstick;
- ``tessary predict`` on one thread: its wall time, the time inside the
  library calls, and the time outside them;
- with ``--baseline DIR`` (a copy of another version's ``tessary`` package,
  such as ``git archive`` of an earlier commit), the same for that version,
  and whether both write the same bytes where the recipes are plain columns
  or differences.

Every measurement runs ``--repeat`` times, in rounds of all of them, and the
fastest run of each is reported (the least time outside the library calls).
Peak memory is the process's peak resident set (ru_maxrss), given whole and
above the interpreter with numpy, pandas and the package imported. This is a measurement, not a test: it prints
figures and asserts nothing about time.
"""

from __future__ import annotations

import argparse
import filecmp
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE = HERE.parent  # the directory holding tessary/

COMMANDS = {
    # log returns over their 20-bar volatility, the target a 5-bar log return
    "logret/vol": ["--target", "close:logret5", "--horizon", "5", "--window", "250",
                   "--input", "close:logret1/vol20", "--scale", "0.5",
                   "--input", "close:logret5/vol20", "--scale", "0.5"],
    # plain columns and differences: the same bytes as before every change
    "plain/diff": ["--target", "close:diff5", "--horizon", "5", "--window", "250",
                   "--input", "close:diff1", "--scale", "1", "--input", "close", "--scale", "0.01"],
}


def generate(path: Path, days: int, symbols: int, seed: int = 21) -> None:
    import numpy as np

    rng = np.random.default_rng(seed)
    dates = np.datetime_as_string(np.busday_offset("2000-01-03", np.arange(days), roll="forward"))
    close = 100 * np.exp(np.cumsum(rng.normal(0.0003, 0.015, (days, symbols)), axis=0))
    names = [f"S{s:03d}" for s in range(symbols)]
    with open(path, "w") as f:
        f.write("date,symbol,close\n")
        for d in range(days):
            f.write("".join(f"{dates[d]},{names[s]},{close[d, s]:.4f}\n" for s in range(symbols)))


def _rss_mb() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def _peak_mb() -> float:
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def worker(kind: str, package: str, source: str, output: str, argv: list[str]) -> dict:
    """One measurement, in this (fresh) interpreter."""
    import pandas as pd

    if kind == "pandas":
        base = _rss_mb()
        start = time.perf_counter()
        pd.read_csv(source).to_csv(output, index=False)
        return {"seconds": time.perf_counter() - start, "base_mb": base, "peak_mb": _peak_mb()}

    sys.path.insert(0, package)
    import tessary
    from tessary import cli

    plan_class = getattr(getattr(tessary, "plan", None), "Plan", None) or tessary.core.Plan
    tessary.load_library()
    inside = [0.0]
    run = plan_class.run

    def timed(self, target, inputs):
        start = time.perf_counter()
        try:
            return run(self, target, inputs)
        finally:
            inside[0] += time.perf_counter() - start

    plan_class.run = timed
    base = _rss_mb()
    start = time.perf_counter()
    status = cli.main(["predict", source, *argv, "-j", "1", "-o", output])
    total = time.perf_counter() - start
    return {"status": status, "seconds": total, "library": inside[0], "base_mb": base,
            "peak_mb": _peak_mb()}


def measure(kind: str, package: Path, source: Path, output: Path, argv: list[str]) -> dict:
    done = subprocess.run(
        [sys.executable, __file__, "--worker", kind, str(package), str(source), str(output),
         "--", *argv], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def fastest(runs: list[dict]) -> dict:
    """The run with the least time outside the library calls, and the spread of the runs."""
    best = dict(min(runs, key=lambda r: r["seconds"] - r.get("library", 0.0)))
    best["runs"] = len(runs)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--baseline", type=Path, metavar="DIR",
                        help="a directory holding another version's tessary package")
    parser.add_argument("--days", type=int, default=4000)
    parser.add_argument("--symbols", type=int, default=250)
    parser.add_argument("--keep", type=Path, metavar="DIR", help="keep the files in DIR")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each measurement; the fastest is reported (default 3)")
    parser.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    parser.add_argument("argv", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(worker(*args.worker, args.argv)))
        return 0

    with tempfile.TemporaryDirectory() as tmp:
        where = args.keep or Path(tmp)
        where.mkdir(parents=True, exist_ok=True)
        source = where / "prices.csv"
        generate(source, args.days, args.symbols)
        size_mb = source.stat().st_size / 2**20
        print(f"{source.name}: {args.days * args.symbols:,} rows, {args.symbols} symbols, "
              f"{size_mb:.1f} MB")
        versions = [("this tree", PACKAGE)] + ([("baseline", args.baseline)]
                                               if args.baseline else [])
        jobs = [("pandas", "pandas", PACKAGE, where / "pandas.csv", [])]
        for recipe, argv in COMMANDS.items():
            for name, package in versions:
                out = where / f"{recipe.replace('/', '_')}_{name.replace(' ', '_')}.csv"
                jobs.append(((recipe, name), "command", package, out, argv))
        # One round of every measurement after another, so that a busy moment of
        # the machine weighs on all of them alike; the fastest round of each counts.
        runs: dict = {key: [] for key, *_ in jobs}
        for _ in range(args.repeat):
            for key, kind, package, out, argv in jobs:
                runs[key].append(measure(kind, package, source, out, argv))

        pandas = fastest(runs["pandas"])
        print(f"  pandas read_csv + to_csv: {pandas['seconds']:.2f} s, peak memory "
              f"{pandas['peak_mb']:.0f} MB ({pandas['peak_mb'] - pandas['base_mb']:.0f} MB "
              f"above its imports)")
        for recipe, argv in COMMANDS.items():
            print(f"tessary predict, {recipe}: {' '.join(argv)}")
            for name, _ in versions:
                r = fastest(runs[(recipe, name)])
                assert r["status"] == 0, r
                outside = r["seconds"] - r["library"]
                above = r["peak_mb"] - r["base_mb"]
                print(f"  {name:9}: {r['seconds']:.2f} s, of which library calls "
                      f"{r['library']:.2f} s and outside them {outside:.2f} s "
                      f"({outside / pandas['seconds']:.2f}x pandas' read + write); peak memory "
                      f"{r['peak_mb']:.0f} MB ({r['peak_mb'] / size_mb:.1f}x the file), "
                      f"{above:.0f} MB above its imports ({above / size_mb:.1f}x)")
            if len(versions) == 2:
                a, b = (job[3] for job in jobs if job[0] in ((recipe, n) for n, _ in versions))
                same = filecmp.cmp(a, b, shallow=False)
                print(f"  output bytes: {'the same' if same else 'different'} in both versions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
