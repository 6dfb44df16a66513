"""Live bars: Stream and lookback against the whole-series call, and the command's --last."""

import copy
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import tessary
from conftest import bits
from tessary import cli
from tessary.exports import EXPORTS

HISTORY = 2000
PRICES = Path(__file__).resolve().parent / "data" / "prices.csv"
MARKER = 3.4e38

# (window, horizon, lag of the lagged exports)
SETTINGS = [
    pytest.param(40, 1, 2, id="w40-h1-lag2"),
    pytest.param(3, 25, 1, id="horizon-sets-the-tail"),  # 2 * horizon > window + horizon + lag
    pytest.param(1200, 3, 4, id="window-of-most-of-the-history"),
    pytest.param(1, 0, 0, id="w1-h0-lag0"),
]


@pytest.fixture(scope="module")
def market():
    """A target and six inputs of HISTORY bars, with NaN and an infinity among them.

    They are placed so that every setting leaves bars with a value between them.
    """
    rng = np.random.default_rng(23)
    target = rng.normal(0.0, 1.0, HISTORY)
    inputs = rng.normal(0.0, 1.0, (6, HISTORY))
    target[1950] = np.nan
    inputs[0, [1900, 1901]] = np.nan
    inputs[1, 150] = np.nan
    inputs[2, 1700] = np.inf
    return target, inputs


def arguments(name, window, horizon, lag):
    export = EXPORTS[name]
    return export.rule, dict(scales=[0.7] * export.inputs, window=window, horizon=horizon,
                             lag=lag if export.lagged else None)


def batch(name, market, kw, bars=HISTORY):
    export = EXPORTS[name]
    target, inputs = market
    return getattr(tessary, export.rule)(target[:bars], *inputs[:export.inputs, :bars], **kw)


def feed(stream, market, m, bars):
    """``update`` with the bars ``bars`` of ``market`` (``m`` inputs); their values."""
    target, inputs = market
    return np.array([stream.update(target[i], *inputs[:m, i]) for i in bars])


NAMES = ["a", "b", "c", "d", "e", "f"]


@pytest.mark.parametrize("window,horizon,lag", SETTINGS)
@pytest.mark.parametrize("name", sorted(EXPORTS))
def test_streamed_values_are_the_whole_series_values(market, name, window, horizon, lag):
    rule, kw = arguments(name, window, horizon, lag)
    m = EXPORTS[name].inputs
    want = batch(name, market, kw)
    lookback = tessary.lookback(window, horizon, kw["lag"])

    # update, the inputs given in order at even bars and by name at odd ones
    target, inputs = market
    stream = tessary.Stream(rule, NAMES[:m], **kw)
    got = np.array([stream.update(target[i], *inputs[:m, i]) if i % 2 == 0 else
                    stream.update(target[i], **dict(zip(NAMES, inputs[:m, i])))
                    for i in range(HISTORY)])
    np.testing.assert_array_equal(bits(got), bits(want))
    assert np.isnan(got[:lookback]).all() and np.isfinite(got[lookback:]).sum() > 100

    # extend, in chunks of every size around a vector's width
    stream = tessary.Stream(rule, m, **kw)
    edges = [0, 1, 8, 15, 16, 100, 1000, HISTORY]
    got = np.concatenate([stream.extend(target[a:b], *inputs[:m, a:b])
                          for a, b in zip(edges[:-1], edges[1:])])
    np.testing.assert_array_equal(bits(got), bits(want))
    assert stream.bars == HISTORY


FAMILIES = ["Predict3", "LagPredict2", "Classify2", "LagClassify1"]


@pytest.mark.parametrize("name", FAMILIES)
def test_peek_leaves_the_state_unchanged(market, name):
    rule, kw = arguments(name, 30, 2, 1)
    m = EXPORTS[name].inputs
    target, inputs = market
    stream, plain = tessary.Stream(rule, m, **kw), tessary.Stream(rule, m, **kw)
    forming = np.random.default_rng(5).normal(0.0, 1.0, (HISTORY, 1 + m))
    for i in range(HISTORY):  # through warm-up and many compactions of the ring
        before = pickle.dumps(stream)
        stream.peek(*forming[i])
        closing = stream.peek(target[i], *inputs[:m, i])
        assert pickle.dumps(stream) == before
        value = stream.update(target[i], *inputs[:m, i])
        want = plain.update(target[i], *inputs[:m, i])
        assert bits([closing, value]).tolist() == bits([want, want]).tolist(), i


@pytest.mark.parametrize("at", [10, 700], ids=["in-warm-up", "after-warm-up"])
@pytest.mark.parametrize("name", FAMILIES)
def test_a_copy_is_independent(market, name, at):
    rule, kw = arguments(name, 30, 2, 1)
    m = EXPORTS[name].inputs
    target, inputs = market
    other = (target[::-1].copy(), inputs[:, ::-1].copy())  # the fork's own later bars
    stream = tessary.Stream(rule, m, **kw)
    feed(stream, market, m, range(at))
    fork = stream.copy()
    mine = feed(stream, market, m, range(at, HISTORY))
    theirs = np.array([fork.update(other[0][i], *other[1][:m, i]) for i in range(at, HISTORY)])
    np.testing.assert_array_equal(bits(mine), bits(batch(name, market, kw)[at:]))
    spliced = (np.r_[target[:at], other[0][at:]], np.c_[inputs[:, :at], other[1][:, at:]])
    np.testing.assert_array_equal(bits(theirs), bits(batch(name, spliced, kw)[at:]))


@pytest.mark.parametrize("at", [10, 700, 1900], ids=["in-warm-up", "after-warm-up", "late"])
@pytest.mark.parametrize("how", ["pickle", "deepcopy", "from_history"])
@pytest.mark.parametrize("name", FAMILIES)
def test_a_saved_or_seeded_stream_resumes_with_the_same_bits(market, name, how, at):
    rule, kw = arguments(name, 30, 2, 1)
    m = EXPORTS[name].inputs
    target, inputs = market
    if how == "from_history":
        resumed = tessary.Stream.from_history(rule, target[:at], *inputs[:m, :at], **kw)
    else:
        stream = tessary.Stream(rule, m, **kw)
        feed(stream, market, m, range(at))
        saved = pickle.dumps(stream)
        resumed = pickle.loads(saved) if how == "pickle" else copy.deepcopy(stream)
        # what is saved does not grow with the history
        assert len(saved) < 8 * (1 + m) * 40 + 1000
    assert resumed.bars == at
    got = feed(resumed, market, m, range(at, HISTORY))
    np.testing.assert_array_equal(bits(got), bits(batch(name, market, kw)[at:]))


# (window, horizon, lag, bars, the first bar with a value or None)
LOOKBACK = [
    (250, 1, None, 400, 250),
    (10, 0, None, 50, 9),
    (5, 20, None, 60, 24),  # 2 * horizon = 40 bars are enough
    (30, 2, 3, 100, 34),
    (1, 0, 0, 5, 0),
    # short series, as the docs say: the horizon cut to bars // 2, then the window
    (100, 7, None, 10, 9),  # h = 5, n = 5: the last bar only
    (50, 2, 1, 30, 29),  # n = 27: the last bar only
    (6, 9, None, 16, 13),  # h = 8 < 9 but n = 6 is whole: several bars
    (3, 2, 8, 10, None),  # n = 0: none
]


@pytest.mark.parametrize("window,horizon,lag,count,first", LOOKBACK)
def test_lookback_is_the_first_bar_with_a_value(direct, window, horizon, lag, count, first):
    rng = np.random.default_rng(count)
    target, x = rng.normal(0.0, 1.0, (2, count))
    for name in (["LagPredict1", "LagClassify1"] if lag is not None else ["Predict2", "Classify2"]):
        inputs = [x] if lag is not None else [x, x[::-1].copy()]
        out = direct(name, target, inputs, [0.0] * len(inputs), window, horizon, lag)
        carried = np.flatnonzero(out != MARKER)  # scales 0: every weight is 1
        assert carried.tolist() == ([] if first is None else list(range(first, count))), name
    nothing_cut = count >= max(window + horizon + (lag or 0), 2 * horizon)
    assert (tessary.lookback(window, horizon, lag) == first) == nothing_cut


def test_wrong_arguments_are_refused_and_leave_the_stream_as_it_was():
    kw = dict(scales=[1.0, 1.0], window=5, horizon=1)
    for make, error, message in [
        (lambda: tessary.Stream("forecast", 2, **kw), ValueError, "rule must be"),
        (lambda: tessary.Stream("predict", 1, scales=[1.0], window=5, horizon=1), ValueError,
         "lag=0"),
        (lambda: tessary.Stream("predict", ["a", "a"], **kw), ValueError, "distinct"),
        (lambda: tessary.Stream("predict", 2.0, **kw), TypeError, "number of inputs"),
        (lambda: tessary.Stream("predict", 2, scales=[1.0, 1.0], window=0, horizon=1),
         ValueError, "window must be at least 1"),
        (lambda: tessary.Stream.from_history("predict", [1.0] * 9, [1.0] * 9, [1.0] * 8, **kw),
         ValueError, "same length"),
        (lambda: tessary.lookback(5, -1), ValueError, "horizon must be at least 0"),
        (lambda: tessary.lookback(5.0, 1), TypeError, "window must be an integer"),
    ]:
        with pytest.raises(error, match=message):
            make()

    stream = tessary.Stream("predict", ["a", "b"], **kw)
    stream.extend(np.arange(20.0), np.arange(20.0), np.ones(20))
    before = pickle.dumps(stream)
    for call, message in [
        (lambda: stream.update(1.0, 2.0), "takes 2 input"),
        (lambda: stream.update(1.0, "3", 2.0), "a must be a real number, got str"),
        (lambda: stream.peek(None, 1.0, 2.0), "target must be a real number"),
        (lambda: stream.update(1.0, a=1.0, c=2.0), "unknown: c; missing: b"),
        (lambda: stream.update(1.0, 1.0, b=2.0), "in order or by name"),
        (lambda: stream.extend([1.0], [1.0]), "takes 2 input"),
        (lambda: tessary.Stream("predict", 2, **kw).update(1.0, a=1.0, b=2.0), "no names"),
    ]:
        with pytest.raises(TypeError, match=message):
            call()
    assert pickle.dumps(stream) == before

    state = stream.__getstate__()
    with pytest.raises(ValueError, match="version 2"):
        tessary.Stream.__new__(tessary.Stream).__setstate__({**state, "version": 2})


def _rows_of(text):
    return text.splitlines()


# (extra arguments, --last N, whether those rows carry values); each symbol of
# the file has 65 bars once the transforms have a value
LAST = [
    pytest.param(["-w", 12, "--horizon", 3], 1, True, id="one-row"),
    pytest.param(["-w", 12, "--horizon", 3], 9, True, id="nine-rows"),
    pytest.param(["-w", 12, "--horizon", 3], 1000, True, id="more-rows-than-the-file"),
    pytest.param(["-w", 100, "--horizon", 3], 4, True, id="window-longer-than-a-symbol"),
    pytest.param(["-w", 3, "--horizon", 20], 2, True, id="horizon-sets-the-tail"),
    pytest.param(["-w", 5, "--horizon", 40], 4, False, id="symbols-too-short-for-the-horizon"),
    pytest.param(["-w", 12, "--horizon", 2, "--lag", 3, "--keep-marker"], 30, True,
                 id="lag-and-marker"),
]


@pytest.mark.parametrize("command", ["predict", "classify"])
@pytest.mark.parametrize("extra,last,carries", LAST)
def test_last_writes_the_rows_of_the_full_run(tmp_path, capsys, command, extra, last, carries):
    argv = [command, PRICES, "-t", "close:logret3", "-i", "close:logret1/vol5", "-s", 1,
            *(["-i", "volume", "-s", 0.001] if "--lag" not in extra else []), *extra, "-j", 2]
    assert cli.main([str(a) for a in argv + ["-o", tmp_path / "full.csv"]]) == 0
    assert cli.main([str(a) for a in argv + ["-o", tmp_path / "last.csv", "--last", last]]) == 0
    full = _rows_of((tmp_path / "full.csv").read_text())
    got = _rows_of((tmp_path / "last.csv").read_text())

    symbols = pd.read_csv(PRICES)["symbol"]
    rows = np.sort(np.concatenate([np.flatnonzero(symbols == s)[-last:]
                                   for s in symbols.unique()]))
    assert got == [full[0]] + [full[1 + r] for r in rows]
    assert any(line.split(",")[-1] not in ("", "3.4e+38") for line in got[1:]) == carries
