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
import shlex
import sys
from pathlib import Path

import numpy as np
import pandas as pd

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))

import tessary  # noqa: E402
from tessary import cli, recipes  # noqa: E402

HORIZON = 5
WINDOW = 250  # about a year of trading days
# Each input is a trailing log return divided by its volatility over 20 days,
# so its typical size is 1; a scale of 0.5 makes a difference of 2 in one
# input alone lower an example's weight to 1/e.
INPUTS = [("DAX:logret1/vol20", 0.5), ("DAX:logret5/vol20", 0.5), ("SMI:logret1/vol20", 0.5),
          ("CAC:logret1/vol20", 0.5), ("FTSE:logret1/vol20", 0.5)]
TARGET = f"DAX:logret{HORIZON}"
# The sweep: every scale of the inputs together (0.25 lets a difference of 4
# in one input alone lower an example's weight to 1/e), and the window.
SWEEP_WINDOWS = [100, 250, 500]
SWEEP_SCALES = [0.25, 0.5, 1.0]
SWEEP_EVERY = 50  # bars between the walk-forward's re-choices


def command(rule: str, data: Path, output: Path) -> list[str]:
    argv = [rule, str(data), "--target", TARGET, "--horizon", str(HORIZON),
            "--window", str(WINDOW), "-o", str(output)]
    for series, scale in INPUTS:
        argv += ["--input", series, "--scale", str(scale)]
    return argv


def recipe(frame: pd.DataFrame, text: str) -> np.ndarray:
    """The series ``text`` (such as DAX:logret5) over the file's rows, as the command builds it."""
    r = recipes.parse_recipe(text, list(frame.columns))
    return recipes.transform(r, frame[r.column].to_numpy(dtype=float), np.arange(len(frame)) + 2)


def evaluation(forecast: np.ndarray, score: np.ndarray, target: np.ndarray, horizon: int):
    """The forecast's and the score's figures, the naive forecasts' beside them."""
    table = tessary.evaluate(forecast, target, horizon, name="forecast (Predict5)")
    scored = tessary.evaluate(score, target, horizon, name="score (Classify5)")
    table = pd.concat([table.iloc[:1], scored.iloc[:1], table.iloc[1:]])
    return table.rename(index={"always up": "naive: always up",
                               "last outcome": f"naive: sign of the last {horizon}-day return"})


def small_sweep(frame: pd.DataFrame, target: np.ndarray) -> tessary.Sweep:
    """Predict5 over a few windows and scales, chosen on the older two thirds of the days."""
    inputs = [recipe(frame, series) for series, _ in INPUTS]
    skip = max(np.argmax(np.isfinite(x)) for x in [target, *inputs])  # as the command does
    return tessary.sweep(target[skip:], *[x[skip:] for x in inputs], window=SWEEP_WINDOWS,
                         horizon=HORIZON, scales=SWEEP_SCALES, walk_forward=SWEEP_EVERY)


def chart(path: Path, time, close, forecast, score, target, rows) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, (ax1, ax2, ax3, ax4) = plt.subplots(
        4, 1, figsize=(11, 11), sharex=True, gridspec_kw={"height_ratios": [1.2, 1, 0.8, 1]})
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
    realised = np.concatenate([target[HORIZON:], np.full(HORIZON, np.nan)])
    smooth = lambda x: pd.Series(x).rolling(20, min_periods=20).mean().to_numpy()  # noqa: E731
    ax2.plot(time, realised * pct, color="tab:gray", lw=0.6, alpha=0.6,
             label=f"realised return over the next {HORIZON} days")
    ax2.plot(time, forecast * pct, color="tab:blue", lw=0.9, label="forecast (Predict5)")
    ax2.plot(time, smooth(forecast) * pct, color="navy", lw=1.4,
             label="forecast, 20-day mean")
    ax2.axhline(0, color="black", lw=0.6)
    ax2.set_ylabel(f"{HORIZON}-day log return (%)")
    ax2.legend(loc="lower left", fontsize=8, ncol=3)
    p, n = rows.loc["forecast (Predict5)"], rows.loc["naive: always up"]
    ax2.text(0.99, 0.97, f"direction right {p.hit:.1%} ± {p.hit_se:.1%} of {int(p.n)} days "
             f"(always up: {n.hit:.1%}); correlation {p.pearson:+.3f} ± {p.pearson_se:.3f}",
             transform=ax2.transAxes, ha="right", va="top", fontsize=9,
             bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})

    ax3.plot(time, score, color="tab:orange", lw=0.7, label="score (Classify5)")
    ax3.plot(time, smooth(score), color="saddlebrown", lw=1.4, label="score, 20-day mean")
    ax3.axhline(0, color="black", lw=0.6)
    ax3.set_ylim(-1.05, 1.05)
    ax3.set_ylabel("score (-1 down .. +1 up)")
    ax3.legend(loc="lower left", fontsize=8, ncol=2)
    s = rows.loc["score (Classify5)"]
    ax3.text(0.99, 0.95, f"direction right {s.hit:.1%} ± {s.hit_se:.1%}; correlation "
             f"{s.pearson:+.3f} ± {s.pearson_se:.3f}",
             transform=ax3.transAxes, ha="right", va="top", fontsize=9,
             bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})

    tessary.plot_evaluation(pd.Series(forecast, index=time), pd.Series(target, index=time),
                            HORIZON, ax=ax4, name="forecast (Predict5)")
    ax4.set_ylabel("cumulative log return")
    ax4.set_xlabel("year")
    for ax in (ax1, ax2, ax3, ax4):
        ax.grid(True, alpha=0.3)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def sweep_chart(path: Path, result: tessary.Sweep) -> None:
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    fig = Figure(figsize=(11, 4.5))
    result.plot("window", "scale", fig=fig)
    fig.savefig(path, dpi=100)


def show(x: float, pct: bool) -> str:
    if not np.isfinite(x):
        return "-"
    return f"{x * 100:.1f}" if pct else f"{x:+.3f}"


def print_table(rows: pd.DataFrame) -> None:
    print(f"{'':42} {'direction right (%)':>19} {'correlation':>15} {'rank corr.':>15}")
    for name, r in rows.iterrows():
        cells = [f"{show(r.hit, True)} ± {show(r.hit_se, True)}"]
        cells += [f"{show(r[k], False)} ± {show(r[k + '_se'], False)[1:]}"
                  if np.isfinite(r[k]) else "-" for k in ("pearson", "spearman")]
        print(f"{name:42} {cells[0]:>19} {cells[1]:>15} {cells[2]:>15}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=Path, default=REPO / "data" / "eu_stock_markets.csv")
    parser.add_argument("--out", type=Path, default=REPO / "build" / "demo",
                        help="directory for the output CSV files and the charts")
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
    target = recipe(frame, TARGET)
    rows = evaluation(forecast, score, target, HORIZON)

    print(f"\nThe last days ({len(close)} days in all; returns in %):")
    print(f"{'day':>6} {'year':>9} {'DAX':>9} {'forecast':>9} {'score':>7} "
          f"{'realised':>9}")
    for i in range(len(close) - 8, len(close)):
        ahead = i + HORIZON < len(close)
        known = f"{target[i + HORIZON] * 100:+9.2f}" if ahead else f"{'(later)':>9}"
        print(f"{int(frame['day'][i]):>6} {time[i]:>9.3f} {close[i]:>9.2f} "
              f"{forecast[i] * 100:+9.3f} {score[i]:+7.3f} {known}")

    n = int(rows["n"].iloc[0])
    print(f"\nOut of sample, on the {n} days with a forecast whose next {HORIZON} days are "
          f"known\n(± one standard error; overlapping {HORIZON}-day returns count as "
          f"{n / HORIZON:.0f} independent outcomes):")
    print_table(rows)
    print()
    for name in rows.index[:2]:
        r, up = rows.loc[name], rows.iloc[2]
        gap = r.hit - up.hit
        print(f"{name}: calls up on {r.up_share:.0%} of the days; direction right "
              f"{abs(gap) * 100:.1f} points {'more' if gap > 0 else 'less'} often than always "
              f"up")

    result = small_sweep(frame, target)
    summary = result.summary()
    first = len(close) - result.count + result.cut  # the sweep starts where the inputs do
    print(f"\nA small sweep, chosen honestly: Predict5 with windows "
          f"{', '.join(map(str, SWEEP_WINDOWS))} and every scale "
          f"{', '.join(f'{s:g}' for s in SWEEP_SCALES)} ({result.tried} settings),\nranked by "
          f"direction right on the first {result.cut} days, reported on the "
          f"{len(close) - first} from {time[first]:.2f} on, which the choice never saw:")
    print(f"{'':42} {'tried':>5} {'in sample':>10} {'out of sample (%)':>18} {'days':>5}")
    for r in summary.itertuples():
        inside = show(r.in_sample, True)
        outside = f"{show(r.out_of_sample, True)} ± {show(r.out_of_sample_se, True)}"
        print(f"{r.Index:42} {r.tried:>5} {inside:>10} {outside:>18} {r.n:>5}")
    print(f"The in-sample figure of the chosen setting is the best of {result.tried}, so "
          f"biased upwards;\nits out-of-sample figure is the one to compare with the "
          f"baselines.")

    path = args.out / "dax_forecast.png"
    chart(path, time, close, forecast, score, target, rows)
    print(f"\nChart: {path}")
    path = args.out / "dax_sweep.png"
    sweep_chart(path, result)
    print(f"Chart: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
