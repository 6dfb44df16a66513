"""``tessary sweep`` and ``tessary evaluate``: settings tried honestly, forecasts scored."""

from __future__ import annotations

import argparse
import contextlib
import itertools

from . import pieces
from .atomic import AtomicOutput
from .cli_indicator import check_export, load_groups, open_table, symbol_series
from .cli_options import (PROG, Streams, Subcommand, add_file_arguments, add_grouping_arguments,
                          add_run_arguments, add_series_arguments, int32, progress_bar,
                          real, scale)
from .errors import InputError
from .evaluation import METRICS, baselines, figures, plot_evaluation, table, usable
from .exports import RULES
from .many import Job
from .recipes import TRANSFORM_HELP, names, parse_recipe
from .symbols import recipe_values
from .sweep_plan import SweepPlan, text
from .sweeps import finish

__all__ = ["SWEEP", "EVALUATE"]


def _list(parse):
    """A comma-separated list of what ``parse`` reads."""
    def parse_list(text):
        return [parse(part.strip()) for part in text.split(",")]
    return parse_list


@contextlib.contextmanager
def _outputs(args: argparse.Namespace):
    """The CSV output (None: standard output) and the chart (None: not asked for), put in
    place together when the body completes, and neither when it does not."""
    out = AtomicOutput(args.output) if args.output != "-" else None
    chart = None
    try:
        chart = AtomicOutput(args.plot) if args.plot is not None else None
        yield out, chart
        for o in (chart, out):
            if o is not None:
                o.commit()
    finally:
        for o in (out, chart):  # after a commit there is nothing left to discard
            if o is not None:
                o.discard()


def _write(out: AtomicOutput | None, streams: Streams, frame) -> None:
    text = frame.to_csv(index=False)
    if out is not None:
        out.open().write(text.encode())
    else:
        streams.stdout.write(text)
        streams.stdout.flush()


def _scale_grid(lists: list[list[float]], n_inputs: int) -> list:
    """One --scale list: every input that scale; one list per input: every combination."""
    if len(lists) == 1:
        return lists[0]
    if len(lists) != n_inputs:
        raise InputError(f"{n_inputs} input(s) but {len(lists)} --scale lists: give one "
                         f"(the scale of every input) or one for each --input, in order")
    return [list(c) for c in itertools.product(*lists)]


def _sweep_table(sweeps: dict, has_symbol: bool, metric: str):
    """The settings of every symbol, best in sample first, the figures flattened."""
    import pandas as pd

    frames = []
    for symbol, s in sweeps.items():
        frame = s.evaluate()
        frame.columns = [f"{part}_{figure}" for part, figure in frame.columns]
        frame = frame.reset_index()
        for name in s.plan.names:
            frame[name] = frame[name].map(text)
        lead = [*s.plan.names, "in_sample_rank"]
        frame.insert(len(lead), "tried", s.tried)
        story = ["tried", f"in_sample_{metric}", f"out_of_sample_{metric}",
                 f"out_of_sample_{metric}_se"]
        order = lead + story + [c for c in frame.columns if c not in lead + story]
        frame = frame[order].sort_values("in_sample_rank", kind="stable")
        if has_symbol:
            frame.insert(0, "symbol", symbol)
        frames.append(frame)
    return pd.concat(frames, ignore_index=True) if frames else None


def _say_summary(s, streams: Streams, symbol) -> None:
    summary = s.summary()
    metric = summary.attrs["metric"]
    rows = list(summary.itertuples())
    chosen = rows[0]
    others = "; ".join(f"{r.Index} {r.out_of_sample:.4g} ± {r.out_of_sample_se:.2g}"
                       for r in rows[1:])
    where = f"symbol {symbol!r}: " if symbol is not None else ""
    print(f"{PROG}: {where}{chosen.Index[len('chosen: '):]} chosen of {s.tried} settings "
          f"by {metric} on the first {s.cut} bars: {chosen.in_sample:.4g} there, "
          f"{chosen.out_of_sample:.4g} ± {chosen.out_of_sample_se:.2g} on {chosen.n} "
          f"bars after them; {others}", file=streams.stderr)


def _run_sweep(args: argparse.Namespace, streams: Streams) -> None:
    n_inputs = len(args.inputs)
    check_export(args.rule, n_inputs, None if args.lag is None else args.lag[0], None)
    if not args.scales:
        raise InputError("give the scales to try with --scale (one list for every input, "
                         "or one per --input)")
    try:
        plan = SweepPlan.build(args.rule, n_inputs, args.window, args.horizon,
                               _scale_grid(args.scales, n_inputs),
                               args.lag, args.metric,
                               args.split, args.walk_forward)
    except (TypeError, ValueError) as e:
        raise InputError(str(e)) from None
    over = None
    if args.plot is not None:
        over = args.plot_over or [n for n, values in zip(plan.names, zip(*plan.keys))
                                  if len(set(values)) > 1][:2]
        if len(over) != 2 or len(set(over)) != 2 or not set(over) <= set(plan.names):
            raise InputError(f"--plot draws the {args.metric} over two parameters that take "
                             f"several values: name them with --plot-over, from "
                             f"{', '.join(plan.names)}")

    with _outputs(args) as (out, chart):
        table_ = open_table(args, streams)
        target = parse_recipe(args.target, table_.header)
        inputs = [parse_recipe(s, table_.header) for s in args.inputs]
        groups = load_groups(table_, args, {s.column for s in [target, *inputs]})
        series = symbol_series(table_, groups, target, inputs, plan.longest_horizon, streams)
        if chart is not None and len(series) != 1:
            raise InputError(f"--plot draws one series; the file has {len(series)} symbols "
                             f"with enough bars")
        jobs = [Job(s.symbol, s.target, s.inputs, None) for s in series]
        show = args.progress if args.progress is not None else streams.stderr.isatty()
        outputs = pieces.run_plans([(p, j.target, j.inputs) for j in jobs for p in plan.plans],
                                   args.jobs, lambda total: progress_bar(total, show))
        sweeps = finish(plan, jobs, outputs, many=True)
        frame = _sweep_table(sweeps, groups.symbols != [None], args.metric)
        if frame is None:
            raise InputError("no symbol has enough bars for the sweep")
        if chart is not None:
            from matplotlib.figure import Figure

            fig = Figure(figsize=(11, 4.5))
            next(iter(sweeps.values())).plot(*over, fig=fig)
            fig.savefig(chart.open(), format="png", dpi=100)
        for symbol, s in sweeps.items():
            _say_summary(s, streams, symbol)
        _write(out, streams, frame)


def _run_evaluate(args: argparse.Namespace, streams: Streams) -> None:
    import pandas as pd

    with _outputs(args) as (out, chart):
        table_ = open_table(args, streams)
        if args.value not in table_.header:
            raise InputError(f"unknown --value column {args.value!r}; the columns are "
                             f"{names(table_.header)}")
        target = parse_recipe(args.target, table_.header)
        groups = load_groups(table_, args, {target.column})
        if chart is not None and len(groups.symbols) != 1:
            raise InputError(f"--plot draws one series; the file has {len(groups.symbols)} "
                             f"symbols")
        values = table_.optional_numbers(args.value)[groups.order]
        outcome = recipe_values(table_, groups, [target])[target]
        rows = []
        for k, symbol in enumerate(groups.symbols):
            at = slice(int(groups.starts[k]), int(groups.starts[k + 1]))
            v, t = values[at], outcome[at]
            bars = usable(v, t, args.horizon)
            found = {args.value: figures(v[bars], t[bars + args.horizon], args.horizon)}
            found.update(baselines(t, bars, args.horizon))
            frame = table(found).rename_axis("forecast").reset_index()
            if symbol is not None:
                frame.insert(0, "symbol", symbol)
            rows.append(frame)
            if chart is not None:
                from matplotlib.figure import Figure

                fig = Figure(figsize=(10, 4.5))
                plot_evaluation(v, t, args.horizon, ax=fig.subplots(), name=args.value)
                fig.tight_layout()
                fig.savefig(chart.open(), format="png", dpi=100)
        _write(out, streams, pd.concat(rows, ignore_index=True))


def _add_sweep_arguments(p: argparse.ArgumentParser) -> None:
    add_file_arguments(p)
    add_series_arguments(p, _list(scale), "S1,S2,...",
                         "scales to try: given once, each is the scale of every input; "
                         "given once per --input, every combination is tried")
    p.add_argument("-w", "--window", required=True, type=_list(int32("--window", 1)),
                   metavar="W1,W2,...", help="windows to try")
    p.add_argument("--horizon", default=[1], type=_list(int32("--horizon", 1)),
                   metavar="H1,H2,...", help="horizons to try (default 1)")
    p.add_argument("--lag", type=_list(int32("--lag", 0)), metavar="L1,L2,...",
                   help="lags to try (the Lag exports); none by default")
    p.add_argument("--rule", choices=RULES, default="predict",
                   help="sweep the forecasts (predict, the default) or the scores (classify)")
    p.add_argument("--metric", choices=METRICS, default="hit",
                   help="the figure settings are ranked by (default hit)")
    p.add_argument("--split", type=real("--split", lambda v: 0 < v < 1, "between 0 and 1"),
                   default=2 / 3,
                   help="the share of the bars, oldest first, that chooses the setting "
                        "(default 2/3); the rest reports it")
    p.add_argument("--walk-forward", type=int32("--walk-forward", 1), metavar="BARS",
                   help="also re-choose every BARS bars after the split, on the outcomes "
                        "known by then")
    add_grouping_arguments(p)
    p.add_argument("--plot", metavar="FILE.png",
                   help="a heatmap of the metric over two parameters, in and out of sample")
    p.add_argument("--plot-over", type=lambda text: text.split(","), metavar="P1,P2",
                   help="the heatmap's parameters (default: the first two that vary)")
    add_run_arguments(p)


def _add_evaluate_arguments(p: argparse.ArgumentParser) -> None:
    add_file_arguments(p)
    p.add_argument("--value", required=True, metavar="COLUMN",
                   help="the forecasts: empty cells (and 3.4e+38) have none")
    p.add_argument("-t", "--target", required=True, metavar="SERIES",
                   help="the series forecast, as given to predict: " + TRANSFORM_HELP)
    p.add_argument("--horizon", default=1, type=int32("--horizon", 1),
                   help="bars from a forecast to its outcome (default 1)")
    add_grouping_arguments(p)
    p.add_argument("--plot", metavar="FILE.png",
                   help="the cumulative outcome of acting on the sign, beside the baselines")


_SWEEP_EPILOG = """\
Every combination of the listed values is run on the thread pool, each the
values of one 'tessary predict' (or classify) call. The first --split of the
bars (2/3 by default) ranks the settings, on the outcomes known before the
split only; the rest of the bars, which the choice never saw, reports them.
The table has one row per setting (per symbol), best in sample first:
its parameters, its rank, the number of settings tried, the metric in and out
of sample with its standard error, then every figure of 'tessary evaluate' for
both parts. A summary goes to standard error.

The best of many settings on the bars that chose it is biased upwards: part
of every in-sample figure is luck, and the largest of many picks the luckiest.
Read the out-of-sample figure, beside the naive forecasts.

example:
  tessary sweep data/eu_stock_markets.csv -t DAX:logret5 --horizon 5 \\
      -i DAX:logret1/vol20 -i FTSE:logret1/vol20 -s 0.25,0.5,1 \\
      -w 100,250,500 -o sweep.csv --plot sweep.png
"""

_EVALUATE_EPILOG = """\
The value at row i is a forecast of the target --horizon rows later (the way
'tessary predict' writes it): above 0 says up, anything else down. Writes one
row for the forecast and one for each naive forecast (always up; the sign of
the last outcome, the target at row i), each with n, hit, pearson, spearman,
mean_up, mean_down, mean_signed, up_share and standard errors that count n
overlapping outcomes as n / horizon independent ones.

example:
  tessary predict prices.csv -t DAX:logret5 --horizon 5 -i DAX:logret1 -s 100 \\
      -i FTSE:logret1 -s 100 -w 250 -o forecasts.csv
  tessary evaluate forecasts.csv --value forecast -t DAX:logret5 --horizon 5
"""

SWEEP = Subcommand("sweep", "try every combination of settings, chosen on the older bars",
                   _SWEEP_EPILOG, _add_sweep_arguments, _run_sweep)
EVALUATE = Subcommand("evaluate", "score a value column against what followed it",
                      _EVALUATE_EPILOG, _add_evaluate_arguments, _run_evaluate)
