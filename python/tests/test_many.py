"""Many symbols at once, and calls on many threads."""

import threading
import time

import numpy as np
import pandas as pd
import pytest

import tessary
from conftest import bits
from tessary import pieces


@pytest.fixture
def market():
    """Returns of five symbols and of their index, 400 business days."""
    rng = np.random.default_rng(11)
    idx = pd.bdate_range("2021-01-04", periods=400, name="date")
    index = pd.Series(rng.normal(0, 0.01, 400), index=idx, name="index")
    stocks = pd.DataFrame(
        {s: 0.8 * index.to_numpy() + rng.normal(0, 0.01, 400)
         for s in ["AA", "BB", "CC", "DD", "EE"]},
        index=idx)
    return stocks, index


PARAMS = dict(scales=[120.0, 90.0], window=60, horizon=1)


def _one_by_one(fn, stocks, index, **kw):
    return {s: fn(stocks[s], stocks[s], index, **kw) for s in stocks.columns}


@pytest.mark.parametrize("rule", ["predict", "classify"])
def test_a_frame_gives_a_frame_of_the_single_symbol_results(market, rule):
    stocks, index = market
    many = getattr(tessary, f"{rule}_many")(stocks, stocks, index, **PARAMS)
    assert isinstance(many, pd.DataFrame)
    assert many.index.equals(stocks.index) and list(many.columns) == list(stocks.columns)
    for s, want in _one_by_one(getattr(tessary, rule), stocks, index, **PARAMS).items():
        np.testing.assert_array_equal(bits(many[s]), bits(want), err_msg=s)


def test_a_mapping_gives_a_mapping_and_an_array_an_array(market):
    stocks, index = market
    want = {s: tessary.predict(stocks[s], stocks[s], scales=[100.0], window=40, horizon=2, lag=2)
            for s in stocks.columns}

    as_dict = {s: stocks[s] for s in stocks.columns}
    got = tessary.predict_many(as_dict, as_dict, scales=[100.0], window=40, horizon=2, lag=2)
    assert list(got) == list(stocks.columns)
    for s in got:
        assert isinstance(got[s], pd.Series) and got[s].index.equals(stocks.index)
        np.testing.assert_array_equal(bits(got[s]), bits(want[s]))

    arr = stocks.to_numpy()
    got = tessary.predict_many(arr, arr, scales=[100.0], window=40, horizon=2, lag=2, workers=3)
    assert isinstance(got, np.ndarray) and got.shape == arr.shape
    np.testing.assert_array_equal(bits(got), bits(np.column_stack(list(want.values()))))


@pytest.mark.parametrize("rule,lag", [("predict", None), ("classify", 2)])
def test_series_cut_into_pieces_give_the_bits_of_one_call(market, monkeypatch, rule, lag):
    monkeypatch.setattr(pieces, "CHUNK_TERMS", 1)  # pieces of 2 * horizon bars
    stocks, index = market
    inputs = (stocks,) if lag is not None else (stocks, index)
    kw = dict(scales=[100.0] * len(inputs), window=30, horizon=4, lag=lag)
    got = getattr(tessary, f"{rule}_many")(stocks, *inputs, workers=2, **kw)
    for s in stocks.columns:
        one = getattr(tessary, rule)(stocks[s], *(x[s] if x is stocks else x for x in inputs),
                                     **kw)
        np.testing.assert_array_equal(bits(got[s]), bits(one), err_msg=s)


def test_symbols_of_different_lengths_in_a_mapping(market):
    stocks, index = market
    data = {"long": stocks.AA.to_numpy(), "short": stocks.BB.to_numpy()[:150]}
    got = tessary.classify_many(data, data, scales=[100.0], window=30, horizon=1, lag=1)
    assert len(got["long"]) == 400 and len(got["short"]) == 150
    want = tessary.classify(data["short"], data["short"], scales=[100.0], window=30, horizon=1,
                            lag=1)
    np.testing.assert_array_equal(bits(got["short"]), bits(want))


def test_short_symbols_get_no_values_and_one_warning(market):
    stocks, _ = market
    data = {"long": stocks.AA.to_numpy(), "short": stocks.BB.to_numpy()[:39],
            "shorter": stocks.CC.to_numpy()[:5]}
    with pytest.warns(RuntimeWarning, match=r"2 symbols \('short', 'shorter'\) with fewer "
                      "than 2 \\* horizon = 40") as caught:
        got = tessary.predict_many(data, data, scales=[100.0], window=30, horizon=20, lag=1)
    assert len(caught) == 1 and caught[0].filename == __file__
    assert np.isnan(got["short"]).all() and np.isnan(got["shorter"]).all()
    np.testing.assert_array_equal(bits(got["long"]), bits(tessary.predict(
        data["long"], data["long"], scales=[100.0], window=30, horizon=20, lag=1)))


@pytest.mark.parametrize("change, message", [
    ("drop a symbol", r"input 1 has no series for the symbols \['CC'\]"),
    ("short shared input", "symbol 'AA': input 2 has 399 bars but target has 400"),
    ("misaligned shared input", "symbol 'AA': input 2 and target are Series with different"),
    ("text column", "symbol 'BB': input 1 cannot be converted to float64"),
])
def test_errors_name_the_symbol_and_come_before_any_work(market, change, message):
    stocks, index = market
    inputs = stocks.copy()
    if change == "drop a symbol":
        inputs = inputs.drop(columns="CC")
    elif change == "short shared input":
        index = index.iloc[1:]
    elif change == "misaligned shared input":
        index = index.shift(1, freq="B")
    else:
        inputs["BB"] = "x"
    with pytest.raises((ValueError, TypeError), match=message):
        tessary.predict_many(stocks, inputs, index, **PARAMS)


def test_targets_of_the_wrong_kind_are_refused(market):
    stocks, index = market
    with pytest.raises(TypeError, match="targets must be a DataFrame"):
        tessary.predict_many(index, stocks, index, **PARAMS)
    with pytest.raises(ValueError, match="repeated column"):
        tessary.predict_many(stocks[["AA", "AA"]], stocks, index, **PARAMS)
    with pytest.raises(ValueError, match="workers must be at least 1"):
        tessary.predict_many(stocks, stocks, index, workers=0, **PARAMS)


# ---------------------------------------------------------------- threads

def test_eight_threads_at_once_give_the_serial_results(returns):
    rng = np.random.default_rng(5)
    cases = [(rng.normal(0, 0.01, 1500), rng.normal(0, 0.01, 1500), rng.normal(0, 0.01, 1500))
             for _ in range(8)]
    fns = [tessary.predict, tessary.classify] * 4
    serial = [fn(*c, scales=[100.0, 50.0], window=120, horizon=1) for fn, c in zip(fns, cases)]
    results = [None] * 8
    start = threading.Barrier(8)

    def work(k):
        start.wait()
        for _ in range(3):
            results[k] = fns[k](*cases[k], scales=[100.0, 50.0], window=120, horizon=1)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(8):
        np.testing.assert_array_equal(bits(results[k]), bits(serial[k]), err_msg=str(k))


def test_a_call_lets_other_python_threads_run():
    # While a long call runs on another thread this thread keeps ticking;
    # were the GIL held through the call, no tick could fall inside it. Only
    # ticks in the middle half of the call count, so that the Python work
    # around the foreign call cannot account for them.
    rng = np.random.default_rng(2)
    y, x1, x2 = rng.normal(0, 0.01, (3, 20000))
    done = threading.Event()
    span = []

    def long_call():
        start = time.perf_counter()
        tessary.predict(y, x1, x2, scales=[100.0, 100.0], window=1000, horizon=1, threads=1)
        span.extend([start, time.perf_counter()])
        done.set()

    thread = threading.Thread(target=long_call)
    ticks = []
    thread.start()
    while not done.is_set():
        sum(range(200))
        ticks.append(time.perf_counter())
    thread.join()
    start, end = span
    quarter = (end - start) / 4
    inside = [t for t in ticks if start + quarter < t < end - quarter]
    assert len(inside) >= 2, (len(inside), end - start)


def test_the_thread_pool_gives_the_serial_bits_and_reports_its_speed_up(report):
    rng = np.random.default_rng(9)
    data = {f"S{k}": rng.normal(0, 0.01, 2000) for k in range(8)}
    kw = dict(scales=[100.0, 100.0], window=250, horizon=1)
    shared = rng.normal(0, 0.01, 2000)

    def best_of(n, fn):
        times = []
        for _ in range(n):
            t = time.perf_counter()
            out = fn()
            times.append(time.perf_counter() - t)
        return min(times), out

    serial_s, serial = best_of(3, lambda: {s: tessary.predict(v, v, shared, **kw)
                                           for s, v in data.items()})
    pooled_s, pooled = best_of(3, lambda: tessary.predict_many(data, data, shared, workers=2, **kw))
    for s in data:
        np.testing.assert_array_equal(bits(pooled[s]), bits(serial[s]))
    # The speed-up is measured and reported, never asserted: on a shared
    # machine a timing says little, and the serial bits are what must hold.
    speedup = serial_s / pooled_s
    report(f"predict_many, 8 symbols x 2000 bars, window 250, 2 threads: "
           f"{serial_s:.3f} s serial, {pooled_s:.3f} s pooled, speed-up {speedup:.2f}x")


# ------------------------------------------------- one series on many threads

def _series(count, m, seed=3):
    """A target and ``m`` inputs of ``count`` bars, with NaNs among them."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 0.01, (m + 1, count))
    for k, at in enumerate(rng.integers(0, count, 6)):
        x[k % (m + 1), at] = np.nan
    return x[0], list(x[1:])


# (rule, inputs, lag, bars, window, horizon, CHUNK_TERMS or None, threads)
_THREAD_CASES = {
    "point predictor, pieces of 2 * horizon": ("predict", 2, None, 700, 50, 3, 1, 3),
    "point classifier, six inputs": ("classify", 6, None, 700, 50, 1, 1, 2),
    "lagged predictor": ("predict", 4, 3, 700, 40, 2, 1, 4),
    "lagged classifier, lag 0 and horizon 0": ("classify", 1, 0, 700, 40, 0, 1, 2),
    "lagged, a long lag": ("predict", 1, 60, 700, 30, 1, 1, 2),
    "a horizon too long for a multiple of the threads": ("predict", 2, None, 400, 20, 40, 1, 3),
    "the default pieces and threads": ("predict", 2, None, 20_000, 250, 5, None, None),
    "a series shorter than window + horizon + lag": ("classify", 2, 2, 30, 50, 1, 1, 2),
    "a series of one bar": ("predict", 2, None, 1, 5, 0, 1, 2),
    "a series shorter than 2 * horizon": ("predict", 2, None, 9, 5, 5, 1, 2),
}


@pytest.mark.filterwarnings("ignore:series of .* bars with fewer than 2 \\* horizon")
@pytest.mark.parametrize("case", _THREAD_CASES.values(), ids=_THREAD_CASES.keys())
@pytest.mark.parametrize("keep_marker", [False, True])
def test_one_series_on_many_threads_gives_the_bits_of_one_call(monkeypatch, case, keep_marker):
    rule, m, lag, count, window, horizon, chunk_terms, threads = case
    if chunk_terms is not None:
        monkeypatch.setattr(pieces, "CHUNK_TERMS", chunk_terms)
    target, inputs = _series(count, m)
    fn = getattr(tessary, rule)
    kw = dict(scales=[100.0] * m, window=window, horizon=horizon, lag=lag,
              keep_marker=keep_marker)
    one = fn(target, *inputs, threads=1, **kw)
    kw = kw if threads is None else dict(kw, threads=threads)
    np.testing.assert_array_equal(bits(fn(target, *inputs, **kw)), bits(one))


def test_threads_cut_a_long_series_and_one_thread_makes_one_call(monkeypatch):
    monkeypatch.setattr(pieces, "CHUNK_TERMS", 50 * 2 * 40)  # pieces of 40 bars
    calls = []
    run = tessary.plan.Plan.run
    monkeypatch.setattr(tessary.plan.Plan, "run",
                        lambda self, t, x: calls.append(len(t)) or run(self, t, x))
    target, inputs = _series(1000, 2)
    kw = dict(scales=[100.0, 100.0], window=50, horizon=1)
    series = pd.Series(target, index=pd.date_range("2020-01-01", periods=1000))
    one = tessary.predict(series, *inputs, threads=1, **kw)
    assert calls == [1000]
    calls.clear()
    pooled = tessary.predict(series, *inputs, threads=3, **kw)
    assert len(calls) == 24 and max(calls) < 1000  # 950 bars in a multiple of 3 pieces
    assert isinstance(pooled, pd.Series) and pooled.index.equals(series.index)
    np.testing.assert_array_equal(bits(pooled), bits(one))
