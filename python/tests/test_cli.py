"""The ``tessary`` command over CSV files."""

import csv
import decimal
import math
import os
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from conftest import bits
import tessary
from tessary import cli, cli_options, pieces, recipes

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
PRICES = HERE / "data" / "prices.csv"
MARKER = 3.4e38


RECIPES = ["close:logret3", "close:diff2", "close:logret1/vol5", "volume"]


def expected_series(close, volume):
    """The transforms of RECIPES, written independently with pandas."""
    c = pd.Series(close)
    r1 = np.log(c / c.shift(1))
    return {
        "close:logret3": np.log(c / c.shift(3)),
        "close:diff2": c - c.shift(2),
        "close:logret1/vol5": r1 / r1.rolling(5).std(ddof=1),
        "volume": pd.Series(volume, dtype=float),
    }


def cli_series(close, volume):
    """The same through the command's own transforms."""
    raw = {"close": close, "volume": volume.astype(float)}
    lines = np.arange(len(close))
    return {text: recipes.transform(recipes.parse_recipe(text, ["close", "volume"]),
                                    raw[text.split(":")[0]], lines) for text in RECIPES}


def test_transforms():
    frame = pd.read_csv(PRICES)
    close, volume = frame["close"].to_numpy(), frame["volume"].to_numpy()
    want, got = expected_series(close, volume), cli_series(close, volume)
    for text in RECIPES:
        np.testing.assert_allclose(got[text], want[text], rtol=1e-12, err_msg=text)
        assert np.isnan(got[text]).sum() == recipes.parse_recipe(text, ["close", "volume"]).warmup


def run_cli(argv):
    return cli.main([str(a) for a in argv])


def read_output(path, column):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows, [row[column] for row in rows]


def as_floats(cells):
    return np.array([float(c) if c else np.nan for c in cells])


CASES = [
    # command, inputs, lag, export
    ("predict", ["close:diff2", "close:logret1/vol5", "volume"], None, "Predict3"),
    ("predict", ["close:logret1/vol5", "volume"], 2, "LagPredict2"),
    ("classify", ["close:diff2", "close:logret1/vol5", "volume"], None, "Classify3"),
    ("classify", ["close:logret1/vol5"], 3, "LagClassify1"),
]


@pytest.mark.parametrize("chunk_terms", [pieces.CHUNK_TERMS, 1], ids=["whole", "pieces"])
@pytest.mark.parametrize("command,inputs,lag,export", CASES)
def test_each_symbol_gets_the_bits_of_a_direct_call(tmp_path, monkeypatch, direct, command,
                                                     inputs, lag, export, chunk_terms):
    monkeypatch.setattr(pieces, "CHUNK_TERMS", chunk_terms)
    scales = [{"close:diff2": 0.5, "close:logret1/vol5": 0.8, "volume": 0.001}[s] for s in inputs]
    window, horizon = 12, 3
    out = tmp_path / "out.csv"
    argv = [command, PRICES, "-t", "close:logret3", "--horizon", horizon, "-w", window,
            "-o", out, "--export", export, "-j", 2]
    for recipe, scale in zip(inputs, scales):
        argv += ["-i", recipe, "-s", scale]
    if lag is not None:
        argv += ["--lag", lag]
    assert run_cli(argv) == 0

    rows, cells = read_output(out, "forecast" if command == "predict" else "score")
    with open(PRICES, newline="") as f:
        original = list(csv.DictReader(f))
    assert [{k: r[k] for k in original[0]} for r in rows] == original

    frame = pd.read_csv(PRICES)
    computed = 0
    for symbol, part in frame.groupby("symbol", sort=False):
        series = cli_series(part["close"].to_numpy(), part["volume"].to_numpy())
        target = series["close:logret3"]
        xs = [series[s] for s in inputs]
        skip = max(np.argmax(np.isfinite(a)) for a in [target, *xs])
        values = direct(export, target[skip:], [x[skip:] for x in xs], scales, window,
                        horizon, lag)
        want = np.concatenate([np.full(skip, np.nan), np.where(values == MARKER, np.nan, values)])
        got = as_floats([cells[i] for i in part.index])
        np.testing.assert_array_equal(bits(got), bits(want), err_msg=symbol)
        computed += np.isfinite(want).sum()
    assert computed > 40


def test_a_value_depends_only_on_the_rows_up_to_it(tmp_path):
    """Cutting the file after a row leaves every value up to that row unchanged."""
    argv = ["predict", "-t", "close:logret3", "--horizon", 3, "-w", 10, "--lag", 1,
            "-i", "close:logret1/vol5", "-s", 1, "-i", "close:diff2", "-s", 0.3]
    lines = PRICES.read_text().splitlines(keepends=True)
    cut = tmp_path / "cut.csv"
    cut.write_text("".join(lines[:91]))
    assert run_cli(argv + [PRICES, "-o", tmp_path / "full.csv"]) == 0
    assert run_cli(argv + [cut, "-o", tmp_path / "cut_out.csv"]) == 0
    _, full = read_output(tmp_path / "full.csv", "forecast")
    _, part = read_output(tmp_path / "cut_out.csv", "forecast")
    assert sum(bool(c) for c in part) > 20
    assert part == full[: len(part)]


def symbol_arrays(recipes_, frame=None):
    """Each symbol's series of ``recipes_`` from the first bar where all have a value."""
    frame = pd.read_csv(PRICES) if frame is None else frame
    for symbol, part in frame.groupby("symbol", sort=False):
        series = cli_series(part["close"].to_numpy(), part["volume"].to_numpy())
        arrays = [series[r] for r in recipes_]
        skip = max(np.argmax(np.isfinite(a)) for a in arrays)
        yield symbol, [a[skip:] for a in arrays]


def test_sweep_writes_each_symbols_table_of_the_python_sweep(tmp_path, capsys):
    out = tmp_path / "sweep.csv"
    assert run_cli(["sweep", PRICES, "-t", "close:logret3", "--horizon", "1,3",
                    "-i", "close:logret1/vol5", "-i", "volume", "-s", "0.5,1", "-s", "0.001",
                    "-w", "5,12", "--metric", "mean_signed", "-o", out]) == 0
    table = pd.read_csv(out, float_precision="round_trip")
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 2 and "chosen of 8 settings by mean_signed" in err[0]
    assert list(table.columns[:9]) == ["symbol", "window", "horizon", "scale", "in_sample_rank",
                                       "tried", "in_sample_mean_signed",
                                       "out_of_sample_mean_signed",
                                       "out_of_sample_mean_signed_se"]
    for symbol, (target, *inputs) in symbol_arrays(["close:logret3", "close:logret1/vol5",
                                                    "volume"]):
        rows = table[table.symbol == symbol]
        assert rows.in_sample_rank.tolist() == list(range(1, 9)) and (rows.tried == 8).all()
        want = tessary.sweep(target, *inputs, window=[5, 12], horizon=[1, 3],
                             scales=[[0.5, 0.001], [1, 0.001]], metric="mean_signed")
        frame = want.evaluate()
        for _, row in rows.iterrows():
            key = (row.window, row.horizon, tuple(float(x) for x in row.scale[1:-1].split(",")))
            for part, figure in frame.columns:
                got, expected = row[f"{part}_{figure}"], frame.loc[key, (part, figure)]
                assert bits(got) == bits(expected), (symbol, key, part, figure)


def test_sweep_and_evaluate_draw_their_charts(tmp_path):
    one = tmp_path / "acme.csv"
    one.write_text("".join(line for line in PRICES.read_text().splitlines(keepends=True)
                           if "BOLT" not in line))
    out, chart = tmp_path / "sweep.csv", tmp_path / "sweep.png"
    assert run_cli(["sweep", one, "-t", "close:logret1", "-i", "close:logret1", "-s", "50,100",
                    "-w", "5,10,20", "--lag", "0,1", "--plot", chart, "--plot-over", "lag,window",
                    "-o", out]) == 0
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert len(pd.read_csv(out)) == 12
    chart = tmp_path / "evaluate.png"
    assert run_cli(["evaluate", one, "--value", "volume", "-t", "close:logret1",
                    "--plot", chart, "-o", tmp_path / "e.csv"]) == 0
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_evaluate_scores_the_value_column_per_symbol(tmp_path):
    forecasts = tmp_path / "forecasts.csv"
    assert run_cli(["predict", PRICES, "-t", "close:logret3", "--horizon", 3, "-w", 10,
                    "-i", "close:logret1/vol5", "-s", 1, "-i", "volume", "-s", 0.001,
                    "--keep-marker", "-o", forecasts]) == 0
    out = tmp_path / "evaluation.csv"
    assert run_cli(["evaluate", forecasts, "--value", "forecast", "-t", "close:logret3",
                    "--horizon", 3, "-o", out]) == 0
    got = pd.read_csv(out, float_precision="round_trip")
    assert got.forecast.tolist() == ["forecast", "always up", "last outcome"] * 2
    frame = pd.read_csv(forecasts, float_precision="round_trip")
    for symbol, part in frame.groupby("symbol", sort=False):
        target = cli_series(part["close"].to_numpy(), part["volume"].to_numpy())["close:logret3"]
        values = part["forecast"].to_numpy(float)
        values[values == MARKER] = np.nan
        want = tessary.evaluate(values, target, 3, name="forecast")
        rows = got[got.symbol == symbol].drop(columns=["symbol", "forecast"])
        np.testing.assert_array_equal(bits(rows.to_numpy(float)), bits(want.to_numpy(float)))
        assert want.loc["forecast", "n"] > 40


def test_marker_kept_on_request_and_short_symbols_left_empty(tmp_path, capsys):
    text = "date,symbol,x\n" + "".join(
        f"2024-01-{d:02d},{s},{v}\n" for d in range(1, 11) for s, v in (("A", d * d), ("B", d))
        if s == "A" or d <= 3)
    src = tmp_path / "in.csv"
    src.write_text(text)
    out = tmp_path / "out.csv"
    assert run_cli(["predict", src, "-t", "x:diff1", "-i", "x", "-s", 0, "-i", "x:diff1",
                    "-s", 0, "-w", 3, "--horizon", 2, "--keep-marker", "-o", out]) == 0
    rows, cells = read_output(out, "forecast")
    a = [c for r, c in zip(rows, cells) if r["symbol"] == "A"]
    # diff1 of d*d is 2d-1; with scales 0 each value is the mean of the last 3 targets
    assert a[:5] == ["3.4e+38"] * 5
    assert a[5:] == ["9.0", "11.0", "13.0", "15.0", "17.0"]
    assert [c for r, c in zip(rows, cells) if r["symbol"] == "B"] == ["3.4e+38"] * 3
    assert "symbol 'B'" in capsys.readouterr().err


def test_date_and_symbol_columns_can_be_turned_off(tmp_path, capsys):
    src = tmp_path / "in.csv"
    src.write_text("Date,Symbol,x\n" + "".join(f"{d:02d}/01/2024,S{d % 2},{d}\n"
                                                 for d in range(1, 13)))
    argv = ["predict", src, "-t", "x", "-i", "x", "-s", 0, "-i", "x", "-s", 0, "-w", 3,
            "--horizon", 0, "-o", tmp_path / "out.csv"]
    assert run_cli(argv) == 1
    assert "cannot read '01/01/2024' as a date" in capsys.readouterr().err
    assert run_cli(argv + ["--date", "", "--symbol", ""]) == 0
    _, cells = read_output(tmp_path / "out.csv", "forecast")
    # one series 1..12: the mean of the last three values
    assert cells == ["", ""] + [repr((d - 2 + d - 1 + d) / 3) for d in range(3, 13)]


def test_standard_input_to_standard_output():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO / "python"), os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run(
        [sys.executable, "-m", "tessary", "classify", "-t", "close:logret1", "-w", "8",
         "-i", "close:logret1", "-s", "50", "--lag", "2", "--column", "up"],
        input=PRICES.read_bytes(), capture_output=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    rows = list(csv.DictReader(result.stdout.decode().splitlines()))
    assert len(rows) == 140
    scores = [float(r["up"]) for r in rows if r["up"]]
    assert len(scores) > 100 and all(-1 <= s <= 1 for s in scores)


def test_progress_bar_on_request(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(cli_options, "PROGRESS_DELAY", 0)
    argv = ["predict", PRICES, "-t", "close", "-i", "close", "-s", 1, "-i", "volume", "-s", 0,
            "-w", 5, "-o", tmp_path / "out.csv"]
    assert run_cli(argv + ["--progress"]) == 0
    assert "/130 [" in capsys.readouterr().err  # 2 symbols of 70 rows, 4 + 4 without a value
    assert run_cli(argv) == 0  # standard error is not a terminal here
    assert capsys.readouterr().err == ""


GOOD = ["-t", "close:logret1", "-i", "close", "-s", 1, "-i", "volume", "-s", 0.001, "-w", 5]
SWEEP = ["sweep", "-t", "close:logret1", "-i", "close:logret1", "-i", "volume", "-s", 1,
         "-w", "5,10"]


def command_line(src, out, argv, directory):
    """``predict`` unless ``argv`` names another subcommand; {dir} is ``directory``."""
    command, argv = (argv[0], argv[1:]) if argv and argv[0] in ("sweep", "evaluate") else (
        "predict", argv)
    return [command, src, "-o", out, *(str(a).replace("{dir}", str(directory)) for a in argv)]
HEADER = "date,symbol,close,volume\n"
NOTES = "date,close,volume,note\n"


def ROWS(count, notes):
    """Rows 1.. of a file with a note column; ``notes`` gives some rows' note."""
    return "".join(f"2024-{1 + r // 28:02d}-{1 + r % 28:02d},{100 + r},{r % 7 + 1},"
                   f"{notes.get(r, 'ok')}\n" for r in range(1, count + 1))


@pytest.mark.parametrize("content,argv,message", [
    ("missing", GOOD, "cannot read"),
    ("dir", GOOD, "cannot read"),
    ("", GOOD, "is empty"),
    (HEADER, GOOD, "has a header but no rows"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,1o,5\n", GOOD,
     "line 3, column 'close': '1o' is not a number"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,11,\n", GOOD, "line 3, column 'volume': empty"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,inf,5\n", GOOD, "line 3, column 'close'"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,11\n", GOOD, "line 3: 3 fields"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,10,5\n2024-01-02,B,10,5\n2024-01-02,A,11,5\n",
     GOOD, "duplicate date '2024-01-02' of symbol 'A' on lines 3 and 5"),
    (HEADER + "2024-01-02,A,10,5\n2024-01-01,A,11,5\n", GOOD, "line 3: date '2024-01-01'"),
    (HEADER + "01/02/2024,A,10,5\n", GOOD, "line 2, column 'date': cannot read '01/02/2024'"),
    (HEADER + "2024-01-01,A,10,5\n2024-01-02,A,0,5\n", GOOD,
     "line 3, column 'close': a log return needs positive values"),
    (HEADER + "".join(f"2024-01-0{d},A,10,5\n" for d in range(1, 6)),
     ["-t", "close:diff1/vol3", "-i", "close", "-s", 1, "-i", "volume", "-s", 1, "-w", 2],
     "line 5, column 'close': close:diff1/vol3 is constant over the 3 bars"),
    pytest.param(HEADER + "2024-01-01,A,10,5\n7,A,5,5\n", GOOD,
                 "line 3, column 'date': '7' cannot be compared with the date on line 2",
                 id="a number after a date"),
    pytest.param(HEADER + "2024-01-01T10:00+00:00,A,10,5\n2024-01-01T11:00+02:00,A,11,5\n",
                 GOOD, "line 3: date '2024-01-01T11:00+02:00' of symbol 'A' comes before",
                 id="time zones: by the instant"),
    # malformed CSV, in a column the command does not use: no row may be lost
    pytest.param(NOTES + ROWS(60, {30: '"open'}), GOOD,
                 "line 31: a quoted field starts here and is never closed",
                 id="unterminated quote"),
    pytest.param(NOTES + ROWS(60, {30: '"open', 40: '"x"'}), GOOD,
                 "line 41: text after the closing quote of a field opened on line 31",
                 id="unterminated quote, more quotes later"),
    pytest.param(NOTES + ROWS(60, {12: 'ab"c'}), GOOD,
                 "line 13: a quote inside a field that does not start with one",
                 id="quote inside an unquoted field"),
    pytest.param(NOTES + ROWS(60, {12: '"ab"c'}), GOOD, "line 13: text after the closing quote",
                 id="text after a closing quote"),
    pytest.param(NOTES + ROWS(60, {45: "a\0b"}), GOOD, "line 46: a NUL byte", id="NUL byte"),
    (None, ["-t", "price", "-i", "close", "-s", 1, "-i", "volume", "-s", 1, "-w", 5],
     "unknown column 'price'"),
    (None, ["-t", "close:logrte2", "-i", "close", "-s", 1, "-i", "volume", "-s", 1, "-w", 5],
     "unknown transform 'logrte2'"),
    (None, GOOD + ["--export", "Predict7"], "unknown export 'Predict7'"),
    (None, GOOD + ["--export", "Classify2"], "Classify2 is run by 'tessary classify'"),
    (None, GOOD + ["--export", "Predict3"], "Predict3 takes 3 inputs; got 2"),
    (None, GOOD + ["--export", "LagPredict2"], "LagPredict2 needs --lag"),
    (None, ["-t", "close", "-i", "close", "-s", 1, "-w", 5], "2 to 6 inputs without --lag"),
    (None, ["-t", "close", "--lag", 1, "-w", 5] + ["-i", "close", "-s", 1] * 5,
     "1 to 4 inputs with --lag"),
    (None, ["-t", "close", "-i", "close", "-i", "volume", "-s", 1, "-w", 5],
     "2 input(s) but 1 scale(s)"),
    (None, GOOD + ["--column", "volume"], "already has a column 'volume'"),
    (None, GOOD + ["--date", "when"], "unknown --date column 'when'"),
    # tessary sweep and tessary evaluate
    (None, SWEEP[:-1] + ["5,5"], "a setting is listed twice"),
    (None, SWEEP + ["-s", "1,2", "-s", "3"], "2 input(s) but 3 --scale lists"),
    (None, ["sweep", "-t", "close", "-i", "close", "-s", 1, "-w", 5],
     "predict takes 2 to 6 inputs without --lag"),
    (None, SWEEP + ["--plot", "{dir}/chart.png", "--plot-over", "window,scale"],
     "--plot draws one series; the file has 2"),
    (None, SWEEP + ["--plot", "{dir}/chart.png", "--plot-over", "window,lag"],
     "--plot draws the hit over two parameters"),
    (None, SWEEP + ["--walk-forward", 5, "--horizon", "1,2"], "give one horizon"),
    (None, ["evaluate", "--value", "price", "-t", "close"], "unknown --value column 'price'"),
    ("date,close,v\n2024-01-01,10,1\n2024-01-02,11,x\n",
     ["evaluate", "--value", "v", "-t", "close"], "line 3, column 'v': 'x' is not a number"),
    (None, ["evaluate", "--value", "close", "-t", "close", "--plot", "{dir}/chart.png"],
     "--plot draws one series; the file has 2 symbols"),
])
def test_bad_input_is_reported_and_writes_nothing(tmp_path, capsys, content, argv, message):
    src = tmp_path / "in.csv"
    if content == "dir":
        src.mkdir()
    elif content != "missing":
        src.write_bytes(PRICES.read_bytes() if content is None else content.encode())
    out = tmp_path / "out.csv"
    out.write_text("the previous result\n")
    assert run_cli(command_line(src, out, argv, tmp_path)) == 1
    err = capsys.readouterr().err
    assert err.startswith("tessary: error: ") and message in err and err.count("\n") == 1
    assert out.read_text() == "the previous result\n"
    left = {p.name for p in tmp_path.iterdir()} - {"in.csv"}
    assert left == {"out.csv"}


@pytest.mark.parametrize("argv,message", [
    (["-i", "close", "-s", 1, "-w", 5], "the following arguments are required: -t/--target"),
    (GOOD + ["-w", 0], "--window must be 1 to"),
    (GOOD + ["--horizon", -1], "--horizon must be 0 to"),
    (GOOD + ["-s", "abc", "-i", "close"], "a scale must be a number, not 'abc'"),
    (GOOD + ["-s", "nan", "-i", "close"], "a scale must be a finite number >= 0"),
    (SWEEP + ["-w", "5,ten"], "--window must be a whole number, not 'ten'"),
    (SWEEP + ["--horizon", "0,1"], "--horizon must be 1 to"),
    (SWEEP + ["--split", "1.5"], "--split must be between 0 and 1"),
])
def test_malformed_command_line_exits_2(tmp_path, capsys, argv, message):
    out = tmp_path / "out.csv"
    assert run_cli(command_line(PRICES, out, argv, tmp_path)) == 2
    assert message in capsys.readouterr().err
    assert not out.exists()


@pytest.mark.parametrize("command", ["predict", "classify"])
def test_help_shows_an_example(capsys, command):
    assert cli.main([command, "--help"]) == 0
    text = capsys.readouterr().out
    assert f"tessary {command} " in text.split("example:")[1]
    assert "--window" in text and "--lag" in text and "logretK" in text


# ---------------------------------------------------------------- transforms, bit for bit

def ln_of(ratio):
    """ln of a double, correctly rounded: the exact value to 60 digits, then the nearest double."""
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        return float(decimal.Decimal(ratio).ln())


def reference(kind, k, vol, x):
    """The README's definition, one Python float operation at a time."""
    y = [math.nan] * len(x)
    for i in range(k, len(x)):
        y[i] = x[i] - x[i - k] if kind == "diff" else ln_of(x[i] / x[i - k])
    if vol:
        out = [math.nan] * len(x)
        for i in range(k + vol - 1, len(x)):
            window = y[i - vol + 1:i + 1]
            s = window[0]
            for v in window[1:]:
                s += v
            mean = s / vol
            q = 0.0
            for v in window:
                q += (v - mean) * (v - mean)
            out[i] = y[i] / math.sqrt(q / (vol - 1))
        y = out
    return np.array(y)


@pytest.mark.parametrize("text,kind,k,vol", [
    ("x:diff2", "diff", 2, 0),
    ("x:logret3", "logret", 3, 0),
    ("x:logret1/vol5", "logret", 1, 5),
    ("x:diff1/vol30", "diff", 1, 30),
])
def test_transforms_follow_their_definition_bit_for_bit(text, kind, k, vol):
    # prices whose steps span magnitudes, so that another order of the sums
    # or another rounding of ln shows in the last bits
    rng = np.random.default_rng(12)
    x = 100 * np.exp(np.cumsum(rng.normal(0, 0.02, 400) * 10.0 ** rng.uniform(-3, 0, 400)))
    got = recipes.transform(recipes.parse_recipe(text, ["x"]), x, np.arange(len(x)) + 2)
    np.testing.assert_array_equal(bits(got), bits(reference(kind, k, vol, x.tolist())))


AVX512 = "AVX512F AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL"
NUMPY_PATHS = ["", AVX512, AVX512 + " AVX2 FMA3", AVX512 + " AVX2 FMA3 AVX F16C"]


def numpy_can_disable(features):
    """Those of ``features`` this numpy dispatches at run time and this processor has."""
    from numpy.core._multiarray_umath import __cpu_dispatch__, __cpu_features__
    return " ".join(f for f in features.split()
                    if f in __cpu_dispatch__ and __cpu_features__.get(f))


def random_walk(path):
    rng = np.random.default_rng(17)
    dates = pd.bdate_range("2020-01-01", periods=500)
    lines = []
    for symbol in ("AAA", "BBB", "CCC"):
        close = 50 * np.exp(np.cumsum(rng.normal(0, 0.02, 500)))
        volume = rng.integers(1000, 100000, 500)
        lines += [f"{d:%Y-%m-%d},{symbol},{c!r},{v}" for d, c, v in zip(dates, close, volume)]
    path.write_text("date,symbol,close,volume\n" + "\n".join(lines) + "\n")
    return path


def command_env(**extra):
    return dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO / "python"), os.environ.get("PYTHONPATH", "")]), **extra)


@pytest.mark.parametrize("data", ["bundled", "random walk", "sweep"])
def test_the_same_bytes_on_every_numpy_code_path(tmp_path, data):
    if data == "sweep":  # the figures too, and so the choice
        argv = ["sweep", REPO / "data" / "eu_stock_markets.csv", "-t", "DAX:logret5",
                "--horizon", 5, "-w", "100,250", "-i", "DAX:logret1/vol20",
                "-i", "FTSE:logret1/vol20", "-s", "0.5,1", "--metric", "spearman"]
    elif data == "bundled":
        argv = ["predict", REPO / "data" / "eu_stock_markets.csv", "-t", "DAX:logret5",
                "--horizon", 5, "-w", 250]
        for series in ("DAX:logret1/vol20", "DAX:logret5/vol20", "SMI:logret1/vol20",
                       "CAC:logret1/vol20", "FTSE:logret1/vol20"):
            argv += ["-i", series, "-s", 0.5]
    else:
        argv = ["predict", random_walk(tmp_path / "walk.csv"), "-t", "close:logret5",
                "--horizon", 5, "-w", 60, "-i", "close:logret1/vol20", "-s", 0.5,
                "-i", "volume:logret1", "-s", 2, "-i", "close:diff1/vol10", "-s", 0.5]
    outputs = []
    for disabled in NUMPY_PATHS:
        out = tmp_path / f"out{len(outputs)}.csv"
        env = command_env(NPY_DISABLE_CPU_FEATURES=numpy_can_disable(disabled))
        done = subprocess.run([sys.executable, "-m", "tessary", *map(str, argv), "-o", str(out)],
                              env=env, capture_output=True, timeout=300)
        assert done.returncode == 0, done.stderr
        outputs.append(out.read_bytes())
    assert all(o == outputs[0] for o in outputs[1:])


# ---------------------------------------------------------------- the file, kept as it is

def test_other_columns_keep_their_bytes(tmp_path):
    records = ['2024-01-01,"Acme, Inc.",10', '2024-01-02,"say ""hi""",11',
               '2024-01-03,"two\nlines",12', '2024-01-04,"plain",13',  # quotes it needs not
               '2024-01-05,  café  ,14', "2024-01-06,x,15"]
    src = tmp_path / "in.csv"
    # CRLF line endings, a blank line, and no line ending at the end
    src.write_bytes(("date,name,close\r\n" + "\r\n".join(records[:2]) + "\r\n\r\n"
                     + "\r\n".join(records[2:])).encode())
    out = tmp_path / "out.csv"
    # window 1, horizon 0: each forecast is the row's own close
    assert run_cli(["predict", src, "-t", "close", "-i", "close", "-s", 0, "-i", "close",
                    "-s", 0, "-w", 1, "--horizon", 0, "-o", out]) == 0
    want = "date,name,close,forecast\n" + "".join(
        f"{r},{float(r.rsplit(',', 1)[1])!r}\n" for r in records)
    assert out.read_bytes() == want.encode()


# ---------------------------------------------------------------- signals

RUN_WITH_PAUSE = """
import os, sys, time
from tessary import cli, cli_indicator as command
pause, named = sys.argv[1], sys.argv[2] == "named"
if named:
    del os.O_TMPFILE
read, write = command.read_table, command.write_table

def reading(*args):  # standard input stays open: the read waits
    print("ready", flush=True)
    return read(*args)

def writing(table, columns, out, missing=""):
    out.write(b"part of the output\\n")
    out.flush()
    print("ready", flush=True)
    time.sleep(300)

command.read_table, command.write_table = ((reading, write) if pause == "reading"
                                           else (read, writing))
sys.exit(cli.main(sys.argv[3:]))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="signals as on Linux")
@pytest.mark.parametrize("signum,pause,named,status", [
    (signal.SIGTERM, "reading", False, 143),
    (signal.SIGKILL, "reading", False, -9),
    (signal.SIGINT, "reading", False, 130),
    (signal.SIGTERM, "writing", False, 143),
    (signal.SIGKILL, "writing", False, -9),
    # without unnamed files: a temporary file only once writing starts, removed on SIGTERM
    (signal.SIGTERM, "reading", True, 143),
    (signal.SIGTERM, "writing", True, 143),
])
def test_a_signal_leaves_nothing_behind(tmp_path, signum, pause, named, status):
    out = tmp_path / "out.csv"
    out.write_text("the previous result\n")
    argv = ["predict", "-" if pause == "reading" else PRICES, "-o", out, *GOOD]
    proc = subprocess.Popen(
        [sys.executable, "-c", RUN_WITH_PAUSE, pause, "named" if named else "unnamed",
         *map(str, argv)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=command_env(), cwd=tmp_path,
        # a test run started in the background has SIGINT ignored, and the child would inherit it
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert proc.stdout.readline() == b"ready\n", proc.stderr.read()
        proc.send_signal(signum)
        assert proc.wait(timeout=60) == status
    finally:
        proc.kill()
        proc.wait()
    assert os.listdir(tmp_path) == ["out.csv"]
    assert out.read_text() == "the previous result\n"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="signals as on Linux")
def test_a_hangup_ignored_at_start_stays_ignored(tmp_path):
    # as under nohup: the run goes on past SIGHUP and writes its whole output
    out = tmp_path / "out.csv"
    proc = subprocess.Popen(
        [sys.executable, "-c", RUN_WITH_PAUSE, "reading", "unnamed", "predict", "-", "-o",
         str(out), *map(str, GOOD)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=command_env(), cwd=tmp_path,
        preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    try:
        assert proc.stdout.readline() == b"ready\n", proc.stderr.read()
        proc.send_signal(signal.SIGHUP)
        _, err = proc.communicate(Path(PRICES).read_bytes(), timeout=60)
        assert proc.returncode == 0, err
    finally:
        proc.kill()
        proc.wait()
    assert len(out.read_text().splitlines()) == len(Path(PRICES).read_text().splitlines())
