"""predict and classify against the library called by hand, and their arguments."""

import doctest
import inspect
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import tessary
from tessary.exports import EXPORTS
from conftest import bits

M = tessary.MISSING


def _call(name, target, inputs, **kw):
    fn = tessary.classify if "Classify" in name else tessary.predict
    return fn(target, *inputs, **kw)


@pytest.mark.parametrize("name", sorted(EXPORTS))
def test_every_export_matches_a_direct_call(name, direct, returns):
    m, lagged = EXPORTS[name].inputs, EXPORTS[name].lagged
    x = returns.copy()
    x[40, 0] = np.nan        # an input NaN: the bars that see it get the marker
    x[300, m - 1] = M        # the marker's value as an input is an ordinary number
    target = x[:, 0].copy()
    target[500] = np.nan     # a NaN target value
    inputs = [x[:, k] for k in range(m)]
    scales = [100.0, 0.0, 55.5, 80.0, 120.0, 1.0][:m]
    lag = 3 if lagged else None
    raw = direct(name, target, inputs, scales, 60, 2, lag)
    assert (raw == M).any() and not (raw == M).all()

    kept = _call(name, target, inputs, scales=scales, window=60, horizon=2, lag=lag,
                 keep_marker=True)
    np.testing.assert_array_equal(bits(kept), bits(raw))

    converted = _call(name, target, inputs, scales=scales, window=60, horizon=2, lag=lag)
    want = np.where(raw == M, np.nan, raw)
    np.testing.assert_array_equal(bits(converted), bits(want))


def test_all_scales_zero_give_the_trailing_mean_of_the_target(returns):
    y = returns[:, 0]
    got = tessary.predict(y, returns[:, 1], returns[:, 2], scales=[0, 0], window=20, horizon=3)
    mean = pd.Series(y).rolling(20).mean().to_numpy()
    mean[:22] = np.nan  # an example's outcome is 3 bars after its pattern
    np.testing.assert_allclose(got, mean, rtol=1e-12, atol=0, equal_nan=True)


def test_lagged_classifier_worked_example():
    x = [0, 1, 0, 1, 0, 1]
    y = [5, -1, 2, -3, 4, 0]
    got = tessary.classify(y, x, scales=[1], window=3, horizon=1, lag=1)
    np.testing.assert_allclose(got, [np.nan] * 4 + [-math.tanh(1), math.tanh(1)],
                               rtol=1e-15, equal_nan=True)


def test_a_computed_value_equal_to_the_marker_is_kept_only_on_request():
    # Bar 1 averages two target values of 3.4e+38: a real result that has the
    # marker's value, which the NaN conversion cannot tell apart.
    y = [M, M, 1.0, 2.0]
    zero = [0.0] * 4
    kept = tessary.predict(y, zero, zero, scales=[1, 1], window=2, horizon=0, keep_marker=True)
    assert list(kept) == [M, M, M / 2, 1.5]
    got = tessary.predict(y, zero, zero, scales=[1, 1], window=2, horizon=0)
    np.testing.assert_array_equal(got, [np.nan, np.nan, M / 2, 1.5])


def test_integers_beyond_the_series_mean_the_same_as_the_series_length(returns):
    y, x = returns[:100, 0], returns[:100, 1]
    big = 2**40  # would wrap to 0 in a 32-bit argument
    np.testing.assert_array_equal(
        bits(tessary.predict(y, x, scales=[50], window=big, horizon=3, lag=1)),
        bits(tessary.predict(y, x, scales=[50], window=100, horizon=3, lag=1)))
    assert np.isnan(tessary.predict(y, x, scales=[50], window=5, horizon=1, lag=big)).all()
    with pytest.warns(RuntimeWarning):
        assert np.isnan(tessary.predict(y, x, scales=[50], window=5, horizon=big, lag=0)).all()


@pytest.mark.parametrize("keep_marker", [False, True])
def test_a_series_shorter_than_twice_the_horizon_gets_no_values(returns, keep_marker):
    # The library would quietly forecast count // 2 bars ahead instead.
    y, x1, x2 = returns[:9, 0], returns[:9, 1], returns[:9, 2]
    with pytest.warns(RuntimeWarning, match="series of 9 bars with fewer than 2 "
                      r"\* horizon = 10 bars") as caught:
        got = tessary.classify(y, x1, x2, scales=[1, 1], window=3, horizon=5,
                               keep_marker=keep_marker)
    assert caught[0].filename == __file__
    np.testing.assert_array_equal(got, np.full(9, M if keep_marker else np.nan))
    # With twice the horizon the call goes through.
    y, x1, x2 = returns[:10, 0], returns[:10, 1], returns[:10, 2]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = tessary.classify(y, x1, x2, scales=[1, 1], window=3, horizon=5)
    assert np.isfinite(got[-3:]).all()


@pytest.mark.parametrize("n", [0, 1])
def test_tiny_series(n):
    got = tessary.predict(np.full(n, 2.5), np.zeros(n), np.zeros(n), scales=[1, 1],
                          window=10, horizon=0)
    assert got.dtype == np.float64 and list(got) == [2.5] * n


# ---------------------------------------------------------------- pandas

@pytest.fixture
def frame(returns):
    idx = pd.date_range("2020-01-01", periods=len(returns), freq="B", name="date")
    return pd.DataFrame(returns[:, :4], index=idx, columns=["dax", "smi", "cac", "ftse"])


def test_series_give_a_named_series_on_the_target_index(frame):
    got = tessary.predict(frame.dax, frame.smi, frame.cac, scales=[100, 100],
                          window=50, horizon=1)
    plain = tessary.predict(frame.dax.to_numpy(), frame.smi.to_numpy(), frame.cac.to_numpy(),
                            scales=[100, 100], window=50, horizon=1)
    assert isinstance(got, pd.Series)
    assert got.index.equals(frame.index)
    assert got.name == "Predict2(window=50, horizon=1) of dax"
    np.testing.assert_array_equal(bits(got), bits(plain))


def test_a_series_among_arrays_lends_its_index(frame):
    got = tessary.classify(frame.dax.to_numpy(), frame.smi, scales=[100], window=50,
                           horizon=1, lag=2)
    assert isinstance(got, pd.Series) and got.index.equals(frame.index)
    assert got.name == "LagClassify1(window=50, horizon=1, lag=2)"


@pytest.mark.parametrize("change", ["shifted", "reordered", "renamed values"])
def test_series_with_different_indices_are_refused(frame, change):
    other = frame.smi.copy()
    if change == "shifted":
        other.index = other.index + pd.offsets.BDay(1)
    elif change == "reordered":
        other = other.iloc[::-1]
    else:
        other.index = range(len(other))
    with pytest.raises(ValueError, match="different indices"):
        tessary.predict(frame.dax, frame.cac, other, scales=[1, 1], window=5, horizon=1)


def test_pandas_missing_values_become_nan_inputs(frame):
    nullable = frame.smi.astype("Float64")
    nullable.iloc[100] = pd.NA
    got = tessary.predict(frame.dax, nullable, scales=[100], window=10, horizon=0, lag=0)
    plain = frame.smi.to_numpy().copy()
    plain[100] = np.nan
    want = tessary.predict(frame.dax, plain, scales=[100], window=10, horizon=0, lag=0)
    np.testing.assert_array_equal(bits(got), bits(want))
    assert np.isnan(got.iloc[100:110]).all()


# ---------------------------------------------------------------- conversions

def _layouts(x):
    """The same numbers in the layouts and types callers hand over."""
    wide = np.zeros((len(x), 3), order="F")
    wide[:, 1] = x
    strided = np.zeros(2 * len(x))
    strided[::2] = x
    big_endian = x.astype(">f8")
    readonly = x.copy()
    readonly.flags.writeable = False
    return {
        "list": list(x),
        "column of a Fortran array": wide[:, 1],
        "row of a C array": np.ascontiguousarray(wide.T)[1],
        "strided view": strided[::2],
        "reversed view": x[::-1].copy()[::-1],
        "big-endian": big_endian,
        "read-only": readonly,
        "object array": x.astype(object),
        "Series": pd.Series(x),
    }


def test_every_layout_and_dtype_gives_the_bits_of_contiguous_float64(returns):
    y, x1, x2 = (np.ascontiguousarray(returns[:, k]) for k in range(3))
    want = tessary.predict(y, x1, x2, scales=[100, 80], window=40, horizon=2)
    for label, a in _layouts(x1).items():
        got = tessary.predict(y, a, x2, scales=[100, 80], window=40, horizon=2)
        np.testing.assert_array_equal(bits(got), bits(want), err_msg=label)
    before = x1.copy()
    tessary.predict(y, x1, x2, scales=[100, 80], window=40, horizon=2)
    np.testing.assert_array_equal(x1, before)


@pytest.mark.parametrize("kind", [np.int8, np.int64, np.uint16, np.float32, np.float16, bool])
def test_narrower_types_are_widened(kind, direct):
    rng = np.random.default_rng(3)
    y = (rng.normal(0, 5, 200)).astype(kind)
    x = (rng.normal(0, 5, 200)).astype(kind)
    got = tessary.predict(y, x, y, scales=[0.5, 0.25], window=30, horizon=1, keep_marker=True)
    want = direct("Predict2", y.astype(np.float64), [x.astype(np.float64), y.astype(np.float64)],
                  [0.5, 0.25], 30, 1)
    np.testing.assert_array_equal(bits(got), bits(want))


@pytest.mark.parametrize("bad, error, message", [
    (np.ones(10, dtype=complex), TypeError, "must hold numbers"),
    (np.array(["1"] * 10), TypeError, "must hold numbers"),
    (np.array(["a"] * 10, dtype=object), TypeError, "cannot be converted"),
    (pd.Series(pd.date_range("2020", periods=10)), TypeError, "must hold numbers"),
    (pd.DataFrame({"a": np.ones(10)}), TypeError, "DataFrame"),
    (np.ones((10, 2)), ValueError, "one-dimensional"),
    (3.0, ValueError, "one-dimensional"),
])
def test_series_that_are_not_numbers_are_refused(bad, error, message):
    with pytest.raises(error, match=message):
        tessary.predict(np.ones(10), bad, np.ones(10), scales=[1, 1], window=3, horizon=1)


# ---------------------------------------------------------------- errors

_ok = dict(scales=[1.0, 1.0], window=5, horizon=1)


@pytest.mark.parametrize("args, kw, error, message", [
    ((np.ones(9), np.ones(10)), {}, ValueError, "input 1 has 9 bars but target has 10"),
    ((np.ones(10), np.ones(11)), {}, ValueError, "input 2 has 11 bars"),
    ((np.ones(10),), dict(scales=[1.0]), ValueError, "2 to 6 input series, got 1; pass lag=0"),
    ((np.ones(10),) * 7, dict(scales=[1.0] * 7), ValueError, "2 to 6 input series, got 7"),
    ((np.ones(10),) * 5, dict(scales=[1.0] * 5, lag=1), ValueError, "with a lag takes 1 to 4"),
    ((), dict(scales=[], lag=1), ValueError, "1 to 4 input series, got 0"),
    ((np.ones(10),) * 2, dict(scales=[1.0]), ValueError, "1 scales for 2 input series"),
    ((np.ones(10),) * 2, dict(scales=[1.0] * 3), ValueError, "3 scales for 2"),
    ((np.ones(10),) * 2, dict(scales=1.0), TypeError, "scales must be a sequence"),
    ((np.ones(10),) * 2, dict(scales="ab"), TypeError, "scales must be a sequence"),
    ((np.ones(10),) * 2, dict(scales=[1.0, "x"]), TypeError, "scale 2 must be a real number"),
    ((np.ones(10),) * 2, dict(scales=[1.0, 1j]), TypeError, "scale 2 must be a real number"),
    ((np.ones(10),) * 2, dict(window=5.0), TypeError, "window must be an integer"),
    ((np.ones(10),) * 2, dict(window=True), TypeError, "window must be an integer"),
    ((np.ones(10),) * 2, dict(window="5"), TypeError, "window must be an integer"),
    ((np.ones(10),) * 2, dict(horizon=1.5), TypeError, "horizon must be an integer"),
    ((np.ones(10),) * 2, dict(lag=1.0), TypeError, "lag must be an integer"),
    ((np.ones(10),) * 2, dict(lag="2"), TypeError, "lag must be an integer"),
    ((np.ones(10),) * 2, dict(window=0), ValueError, "window must be at least 1"),
    ((np.ones(10),) * 2, dict(horizon=-1), ValueError, "horizon must be at least 0"),
    ((np.ones(10),) * 2, dict(lag=-1), ValueError, "lag must be at least 0"),
    ((np.ones(10),) * 2, dict(threads=0), ValueError, "threads must be at least 1"),
    ((np.ones(10),) * 2, dict(threads=2.0), TypeError, "threads must be an integer"),
])
def test_bad_arguments_are_refused_with_a_reason(args, kw, error, message):
    with pytest.raises(error, match=message):
        tessary.predict(np.ones(10), *args, **{**_ok, **kw})
    with pytest.raises(error, match=message.replace("predict", "classify")):
        tessary.classify(np.ones(10), *args, **{**_ok, **kw})


def test_numpy_integers_are_accepted_as_integers(returns):
    y, x = returns[:, 0], returns[:, 1]
    a = tessary.predict(y, x, scales=np.array([100.0]), window=np.int64(30), horizon=np.int32(1),
                        lag=np.uint8(2))
    b = tessary.predict(y, x, scales=[100.0], window=30, horizon=1, lag=2)
    np.testing.assert_array_equal(bits(a), bits(b))


def test_a_series_longer_than_one_call_can_take_is_refused():
    huge = np.broadcast_to(np.float64(0), (2**31,))  # no memory behind it
    with pytest.raises(ValueError, match="more than the 2147483647"):
        tessary.predict(huge, huge, huge, scales=[1, 1], window=5, horizon=1)


@pytest.mark.parametrize("fn", [tessary.predict, tessary.classify,
                                tessary.predict_many, tessary.classify_many])
def test_help_explains_every_argument_and_the_nan_convention(fn):
    doc = inspect.getdoc(fn)
    for name in inspect.signature(fn).parameters:
        assert name in doc, name
    assert "NaN" in doc and "3.4e+38" in inspect.getdoc(tessary.predict)


def test_the_examples_in_the_docstrings_run():
    result = doctest.testmod(tessary.core, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 4 and result.failed == 0
