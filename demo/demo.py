#!/usr/bin/python3
"""What the indicators are worth on real data: the DAX five trading days ahead.

Runs the ``tessary`` command over the daily closes of the DAX, SMI, CAC and
FTSE (1991-1998), forecasts the DAX log return over the next five days with a
predictor and scores its direction with a classifier, and measures both out of
sample beside two naive forecasts. Writes a chart and prints its path.

Out of sample: the value at day i is computed from the closes up to day i only
(the indicators learn from past examples whose outcome is known at day i, and
the inputs are trailing returns over trailing volatility), and it is compared
with the return from day i to day i + 5, which it never saw.
"""

from __future__ import annotations

import argparse
import math
import shlex
import sys
from pathlib import Path

import numpy as np
import pandas as pd

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))

from tessary import cli  # noqa: E402

HORIZON = 5
WINDOW = 250  # about a year of trading days
# Each input is a trailing log return divided by its volatility over 20 days,
# so its typical size is 1; a scale of 0.5 makes a difference of 2 in one
# input alone lower an example's weight to 1/e.
INPUTS = [("DAX:logret1/vol20", 0.5), ("DAX:logret5/vol20", 0.5), ("SMI:logret1/vol20", 0.5),
          ("CAC:logret1/vol20", 0.5), ("FTSE:logret1/vol20", 0.5)]
TARGET = f"DAX:logret{HORIZON}"


def command(rule: str, data: Path, output: Path) -> list[str]:
    argv = [rule, str(data), "--target", TARGET, "--horizon", str(HORIZON),
            "--window", str(WINDOW), "-o", str(output)]
    for series, scale in INPUTS:
        argv += ["--input", series, "--scale", str(scale)]
    return argv


def future_returns(close: np.ndarray, horizon: int) -> np.ndarray:
    """ln(close[i + horizon] / close[i]) at day i; NaN where not yet known."""
    out = np.full(len(close), np.nan)
    out[:-horizon] = np.log(close[horizon:] / close[:-horizon])
    return out


def past_returns(close: np.ndarray, horizon: int) -> np.ndarray:
    """ln(close[i] / close[i - horizon]) at day i: known at day i."""
    out = np.full(len(close), np.nan)
    out[horizon:] = np.log(close[horizon:] / close[:-horizon])
    return out


def evaluate(forecast: np.ndarray, realised: np.ndarray) -> dict:
    """Direction hit rate and correlation where both are known.

    A forecast above 0 calls the move up; anything else calls it not up, and a
    realised return of exactly 0 is not up.
    """
    known = np.isfinite(forecast) & np.isfinite(realised)
    f, r = forecast[known], realised[known]
    hits = float(np.mean((f > 0) == (r > 0))) if f.size else math.nan
    corr = float(np.corrcoef(f, r)[0, 1]) if f.size > 1 and np.std(f) > 0 else math.nan
    return {"n": int(f.size), "hit": hits, "corr": corr}


def evaluation(close: np.ndarray, forecast: np.ndarray, score: np.ndarray, horizon: int):
    """Rows of (name, scores) on the days where both indicators have a value."""
    realised = future_returns(close, horizon)
    days = np.isfinite(forecast) & np.isfinite(score) & np.isfinite(realised)
    only = lambda x: np.where(days, x, np.nan)  # noqa: E731
    last = past_returns(close, horizon)
    return realised, [
        ("forecast (Predict5)", evaluate(only(forecast), realised)),
        ("score (Classify5)", evaluate(only(score), realised)),
        ("naive: always up", evaluate(only(np.ones_like(close)), realised)),
        (f"naive: sign of the last {horizon}-day return", evaluate(only(last), realised)),
    ]


def chart(path: Path, time, close, forecast, score, realised, rows) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, (ax1, ax2, ax3) = plt.subplots(3, 1, figsize=(11, 8.5), sharex=True,
                                        gridspec_kw={"height_ratios": [1.2, 1, 0.8]})
    first = np.flatnonzero(np.isfinite(forecast))[0]
    ax1.plot(time, close, color="black", lw=1, label="DAX close")
    ax1.axvline(time[first], color="grey", ls=":", lw=1,
                label="first forecast (a year of examples before it)")
    ax1.set_ylabel("DAX close (index points)")
    ax1.set_yscale("log")
    ax1.yaxis.set_major_formatter(matplotlib.ticker.StrMethodFormatter("{x:,.0f}"))
    ax1.yaxis.set_minor_formatter(matplotlib.ticker.StrMethodFormatter("{x:,.0f}"))
    ax1.legend(loc="upper left")
    ax1.set_title(f"DAX: forecasts of the next {HORIZON} trading days' log return, "
                  "made each day from data up to that day")

    pct = 100.0
    smooth = lambda x: pd.Series(x).rolling(20, min_periods=20).mean().to_numpy()  # noqa: E731
    ax2.plot(time, realised * pct, color="tab:gray", lw=0.6, alpha=0.6,
             label=f"realised return over the next {HORIZON} days")
    ax2.plot(time, forecast * pct, color="tab:blue", lw=0.9, label="forecast (Predict5)")
    ax2.plot(time, smooth(forecast) * pct, color="navy", lw=1.4,
             label="forecast, 20-day mean")
    ax2.axhline(0, color="black", lw=0.6)
    ax2.set_ylabel(f"{HORIZON}-day log return (%)")
    ax2.legend(loc="lower left", fontsize=8, ncol=3)
    fig_rows = {name: r for name, r in rows}
    p, n = fig_rows["forecast (Predict5)"], fig_rows["naive: always up"]
    ax2.text(0.99, 0.97, f"direction right {p['hit']:.1%} of {p['n']} days "
             f"(always up: {n['hit']:.1%}); correlation {p['corr']:+.3f}",
             transform=ax2.transAxes, ha="right", va="top", fontsize=9,
             bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})

    ax3.plot(time, score, color="tab:orange", lw=0.7, label="score (Classify5)")
    ax3.plot(time, smooth(score), color="saddlebrown", lw=1.4, label="score, 20-day mean")
    ax3.axhline(0, color="black", lw=0.6)
    ax3.set_ylim(-1.05, 1.05)
    ax3.set_ylabel("score (-1 down .. +1 up)")
    ax3.set_xlabel("year")
    ax3.legend(loc="lower left", fontsize=8, ncol=2)
    s = fig_rows["score (Classify5)"]
    ax3.text(0.99, 0.95, f"direction right {s['hit']:.1%}; correlation {s['corr']:+.3f}",
             transform=ax3.transAxes, ha="right", va="top", fontsize=9,
             bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})
    for ax in (ax1, ax2, ax3):
        ax.grid(True, alpha=0.3)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=Path, default=REPO / "data" / "eu_stock_markets.csv")
    parser.add_argument("--out", type=Path, default=REPO / "build" / "demo",
                        help="directory for the output CSV files and the chart")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)

    print(f"Tessary demo: the DAX {HORIZON} trading days ahead, from {args.data.name}\n")
    results = {}
    for rule in ("predict", "classify"):
        output = args.out / f"dax_{rule}.csv"
        argv_ = command(rule, args.data, output)
        print("$ " + shlex.join(["tessary", *argv_]).replace(str(REPO) + "/", ""))
        status = cli.main(argv_)
        if status != 0:
            return status
        results[rule] = pd.read_csv(output)

    frame = results["predict"]
    close = frame["DAX"].to_numpy(dtype=float)
    time = frame["time"].to_numpy(dtype=float)
    forecast = frame["forecast"].to_numpy(dtype=float)
    score = results["classify"]["score"].to_numpy(dtype=float)
    realised, rows = evaluation(close, forecast, score, HORIZON)

    print(f"\nThe last days ({len(close)} days in all; returns in %):")
    print(f"{'day':>6} {'year':>9} {'DAX':>9} {'forecast':>9} {'score':>7} "
          f"{'realised':>9}")
    for i in range(len(close) - 8, len(close)):
        known = f"{realised[i] * 100:+9.2f}" if np.isfinite(realised[i]) else f"{'(later)':>9}"
        print(f"{int(frame['day'][i]):>6} {time[i]:>9.3f} {close[i]:>9.2f} "
              f"{forecast[i] * 100:+9.3f} {score[i]:+7.3f} {known}")

    n = rows[0][1]["n"]
    print(f"\nOut of sample, on the {n} days with a forecast whose next {HORIZON} days are "
          f"known:")
    print(f"{'':42} {'direction right':>15} {'correlation':>12}")
    for name, r in rows:
        corr = f"{r['corr']:+12.3f}" if np.isfinite(r["corr"]) else f"{'-':>12}"
        print(f"{name:42} {r['hit']:>15.1%} {corr}")
    independent = n / HORIZON
    print(f"\nConsecutive {HORIZON}-day returns overlap, so these days hold only about "
          f"{independent:.0f} independent outcomes:\none standard error is about "
          f"{50 / math.sqrt(independent):.1f} points on a hit rate and "
          f"{1 / math.sqrt(independent):.3f} on a correlation.")

    best = dict(rows)["naive: always up"]["hit"]
    print()
    for (name, r), values in zip(rows[:2], (forecast, score)):
        gap = r["hit"] - best
        up = np.mean(values[np.isfinite(values) & np.isfinite(realised)] > 0)
        print(f"{name}: calls up on {up:.0%} of the days; direction right "
              f"{abs(gap) * 100:.1f} points {'more' if gap > 0 else 'less'} often than always "
              f"up ({gap / (0.5 / math.sqrt(independent)):+.1f} standard errors)")

    path = args.out / "dax_forecast.png"
    chart(path, time, close, forecast, score, realised, rows)
    print(f"\nChart: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
