"""tessary.evaluate and tessary.sweep: the figures by hand, the cells bit for bit, the split."""

import math

import matplotlib
import numpy as np
import pandas as pd
import pytest

import tessary
from conftest import bits
from tessary import pieces

matplotlib.use("Agg")

# A dozen bars, horizon 2. Bar 0's outcome (target[2]) and bar 1's last
# outcome (target[1]) are unknown, bar 9 has no value, bars 10 and 11 no
# outcome yet: bars 3..8 are scored.
NAN = math.nan
TARGET = [1, NAN, NAN, -2, 3, 1, -1, -3, 2, 4, -2, 1]
VALUES = [1, 5, NAN, 0.5, -1, 2, 0, -0.5, 1, NAN, 3, 1]
#   bar            3     4     5     6     7     8
#   value        0.5    -1     2     0  -0.5     1   up at 3, 5, 8 (0 says down)
#   last outcome  -2     3     1    -1    -3     2   (target[i])
#   outcome        1    -1    -3     2     4    -2   (target[i + 2])
HAND = {
    # right at 3 and 4 of 6; per-bar hits 1,1,0,0,0,0 have sample variance 4/15,
    # and 6 bars of 2-bar outcomes are 3 independent ones: se = sqrt(4/15 / 3)
    "values": dict(
        n=6, hit=1 / 3, hit_se=math.sqrt(4 / 45),
        # S_vo = -53/6, S_vv = 35/6, S_oo = 209/6
        pearson=-53 / math.sqrt(35 * 209), pearson_se=math.sqrt(1 - 53**2 / (35 * 209)),
        # ranks 4,1,6,3,2,5 against 4,3,1,5,6,2: 1 - 6 * 58 / (6 * 35)
        spearman=-23 / 35, spearman_se=math.sqrt(1 - (23 / 35) ** 2),
        # up: 1, -3, -2 (deviations 7/3, -5/3, -2/3); down: -1, 2, 4
        mean_up=-4 / 3, mean_up_se=math.sqrt(26) / 3,
        mean_down=5 / 3, mean_down_se=math.sqrt(38) / 3,
        # acting on the sign: 1, 1, -3, -2, -4, -2 (sample variance 4.3)
        mean_signed=-1.5, mean_signed_se=math.sqrt(4.3 / 3), up_share=0.5),
    "always up": dict(
        n=6, hit=0.5, hit_se=math.sqrt(0.1), pearson=NAN, pearson_se=NAN, spearman=NAN,
        spearman_se=NAN, mean_up=1 / 6, mean_up_se=math.sqrt((209 / 30) / 3), mean_down=NAN,
        mean_down_se=NAN, mean_signed=1 / 6, mean_signed_se=math.sqrt((209 / 30) / 3),
        up_share=1.0),
    # up at 4, 5, 8: wrong every time
    "last outcome": dict(n=6, hit=0.0, hit_se=0.0, mean_up=-2.0, mean_down=7 / 3,
                         mean_signed=-13 / 6, up_share=0.5),
}


def test_evaluate_gives_the_hand_computed_figures():
    table = tessary.evaluate(VALUES, TARGET, 2)
    assert list(table.index) == ["values", "always up", "last outcome"]
    assert list(table.columns) == list(tessary.evaluation.FIGURES)
    for row, want in HAND.items():
        for column, value in want.items():
            got = table.loc[row, column]
            if math.isnan(value):
                assert math.isnan(got), (row, column)
            else:
                assert got == pytest.approx(value, rel=1e-12, abs=1e-15), (row, column)
    # Series in: the same figures
    index = pd.date_range("2024-01-01", periods=12)
    named = tessary.evaluate(pd.Series(VALUES, index), pd.Series(TARGET, index), 2, name="f")
    np.testing.assert_array_equal(named.to_numpy(), table.to_numpy())
    assert named.index[0] == "f"


def test_each_value_is_paired_with_the_outcome_horizon_bars_after_it():
    rng = np.random.default_rng(3)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, 400)))
    h = 5
    target = np.full(400, np.nan)
    target[h:] = np.log(close[h:] / close[:-h])  # the return of the h bars up to each bar
    oracle = np.concatenate([target[h:], np.full(h, np.nan)])  # what follows each bar
    oracle[:30] = np.nan
    row = tessary.evaluate(oracle, target, h).loc["values"]
    assert (row.n, row.hit, row.up_share) == (400 - 30 - h, 1.0, np.mean(oracle[30:-h] > 0))
    assert row.pearson == pytest.approx(1.0) and row.spearman == pytest.approx(1.0)
    late = np.concatenate([[np.nan], oracle[:-1]])  # the same forecasts one bar late
    assert tessary.evaluate(late, target, h).loc["values", "pearson"] < 0.9


def test_tied_values_share_their_rank():
    rng = np.random.default_rng(5)
    v = rng.integers(-2, 3, 300).astype(float)  # many ties
    t = rng.normal(0, 1, 300).round(1)
    got = tessary.evaluate(v, t, 3).loc["values", "spearman"]
    want = pd.Series(v[:-3]).rank().corr(pd.Series(t[3:]).rank())
    assert got == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("args,error,message", [
    ((VALUES, TARGET, 0), ValueError, "horizon must be at least 1"),
    ((VALUES, TARGET[:-1], 2), ValueError, "values has 12 bars but target has 11"),
    ((VALUES, TARGET, 2.0), TypeError, "horizon must be an integer"),
    ((pd.Series(VALUES), pd.Series(TARGET, index=range(1, 13)), 2), ValueError,
     "different indices"),
])
def test_evaluate_refuses_bad_arguments(args, error, message):
    with pytest.raises(error, match=message):
        tessary.evaluate(*args)


def test_the_plot_draws_the_cumulative_result_of_acting_on_the_sign():
    ax = tessary.plot_evaluation(VALUES, TARGET, 2)
    lines = {line.get_label(): line for line in ax.get_lines()}
    # the running sums of the per-bar outcomes of acting, over the horizon
    np.testing.assert_allclose(lines["values"].get_ydata(), np.cumsum([1, 1, -3, -2, -4, -2]) / 2)
    np.testing.assert_array_equal(lines["values"].get_xdata(), np.arange(3, 9))
    assert lines["always up"].get_ydata()[-1] == pytest.approx(0.5)
    assert lines["last outcome"].get_ydata()[-1] == pytest.approx(-6.5)


# ---------------------------------------------------------------- sweep

@pytest.fixture
def market():
    rng = np.random.default_rng(11)
    common = rng.normal(0.0003, 0.01, 700)
    frame = pd.DataFrame(rng.normal(0, 0.006, (700, 3)) + common[:, None],
                         columns=["A", "B", "C"], index=pd.bdate_range("2020-01-01", periods=700))
    return frame


GRIDS = [
    pytest.param("predict", dict(window=[20, 45], horizon=[1, 3], scales=[50.0, [80, 20]]),
                 2, id="point, a common scale and a vector"),
    pytest.param("classify", dict(window=[30, 60], horizon=2, scales=[40, 90], lag=[0, 2]),
                 1, id="lagged classifier"),
]


@pytest.mark.parametrize("chunk_terms", [pieces.CHUNK_TERMS, 500], ids=["whole", "pieces"])
@pytest.mark.parametrize("rule,grid,n_inputs", GRIDS)
def test_every_cell_is_the_bits_of_a_single_call(market, monkeypatch, rule, grid, n_inputs,
                                                 chunk_terms):
    monkeypatch.setattr(pieces, "CHUNK_TERMS", chunk_terms)
    target = market.A
    inputs = [market.A, market.B][:n_inputs]
    result = tessary.sweep(target, *inputs, rule=rule, **grid)
    single = getattr(tessary, rule)
    columns = result.values.columns
    assert columns.names == ["window", "horizon", "scale"] + (["lag"] if "lag" in grid else [])
    assert len(columns) == result.tried == 8
    assert result.values.index.equals(market.index)
    for key in columns:
        at = dict(zip(columns.names, key))
        scale = at["scale"]
        scales = [scale] * n_inputs if isinstance(scale, float) else list(scale)
        want = single(target, *inputs, scales=scales, window=at["window"],
                      horizon=at["horizon"], lag=at.get("lag"))
        np.testing.assert_array_equal(bits(result.values[key]), bits(want), err_msg=str(key))


def test_many_symbols_sweep_each_symbol_on_one_pool(market):
    grid = dict(window=[25, 50], horizon=2, scales=[30, 120], lag=1)
    many = tessary.sweep(market, market, workers=3, **grid)
    assert list(many) == ["A", "B", "C"]
    for symbol, result in many.items():
        alone = tessary.sweep(market[symbol], market[symbol], workers=1, **grid)
        np.testing.assert_array_equal(bits(result.values), bits(alone.values))
        assert result.chosen == alone.chosen


def test_the_choice_never_sees_the_bars_after_the_split(market):
    target, x = market.A.to_numpy(), market.B.to_numpy()
    grid = dict(window=[20, 40, 80], horizon=3, scales=[20, 60, 200], walk_forward=40)
    before = tessary.sweep(target, target, x, **grid)
    cut = before.cut
    assert cut == math.floor(700 * 2 / 3)
    changed = [a.copy() for a in (target, x)]
    rng = np.random.default_rng(2)
    for a in changed:
        a[cut:] = rng.normal(0, 0.02, 700 - cut)  # later data only
    after = tessary.sweep(changed[0], *changed, **grid)
    ins_before, ins_after = before.evaluate()["in_sample"], after.evaluate()["in_sample"]
    np.testing.assert_array_equal(bits(ins_before.to_numpy(float)),
                                  bits(ins_after.to_numpy(float)))
    assert before.chosen == after.chosen
    assert not before.evaluate()["out_of_sample"].equals(after.evaluate()["out_of_sample"])

    # walk-forward: the choice at bar t is unchanged by changing the bars from t on
    choices = before.walk_forward()[0]
    t = int(choices.bar.iloc[2])
    flipped = [a.copy() for a in (target, x)]
    for a in flipped:
        a[t:] = -a[t:]  # every later outcome the other way
    later = tessary.sweep(flipped[0], *flipped, **grid).walk_forward()[0]
    pd.testing.assert_frame_equal(later.iloc[:3], choices.iloc[:3], check_exact=True)
    assert not later.iloc[3:].equals(choices.iloc[3:])


def test_the_tables_agree_with_evaluate_and_the_summary_tells_the_choice(market):
    target = market.A
    result = tessary.sweep(target, market.A, market.B, window=[20, 60], horizon=[2, 4],
                           scales=[10, 100], metric="spearman", split=0.5)
    table = result.evaluate()
    assert table.attrs["tried"] == 8 and table.attrs["metric"] == "spearman"
    ranks = table[("in_sample", "rank")]
    assert sorted(ranks) == list(range(1, 9))
    best = table[("in_sample", "spearman")].idxmax()
    assert ranks[best] == 1 and table.attrs["chosen"] == best
    assert result.chosen == dict(zip(table.index.names, best))
    # a setting's out-of-sample row is evaluate() on its values after the split
    h = best[1]
    later = result.values[best].to_numpy().copy()
    later[:result.cut] = np.nan
    want = tessary.evaluate(later, target, h).loc["values"]
    got = table.loc[best, "out_of_sample"]
    np.testing.assert_array_equal(got[list(want.index)].to_numpy(float), want.to_numpy(float))

    summary = result.summary()
    assert list(summary.index) == [f"chosen: window={best[0]}, horizon={h}, "
                                   f"scale={best[2]:g}", "always up", "last outcome"]
    assert summary.tried.tolist() == [8, 1, 1]
    assert summary.in_sample.iloc[0] == table[("in_sample", "spearman")].max()
    assert summary.out_of_sample.iloc[0] == got["spearman"]
    assert summary.out_of_sample_se.iloc[0] == got["spearman_se"]


def test_the_heatmap_frames_the_chosen_cell(market):
    result = tessary.sweep(market.A, market.A, market.B, window=[20, 40, 60], horizon=1,
                           scales=[30, 90])
    fig = result.plot("window", "scale")
    grid = fig.axes[0].images[0].get_array()
    assert grid.shape == (2, 3)
    chosen = result.chosen
    frame = result.evaluate()
    assert grid[[30.0, 90.0].index(chosen["scale"]), [20, 40, 60].index(chosen["window"])] == \
        frame[("in_sample", "hit")].max()
    with pytest.raises(ValueError, match="unknown parameter 'lag'"):
        result.plot("window", "lag")
    # a parameter held at the chosen value may be a vector of scales
    result = tessary.sweep(market.A, market.A, market.B, window=[20, 40], horizon=[1, 2],
                           scales=[[30, 60], [90, 10]])
    grid = result.plot("window", "horizon").axes[0].images[0].get_array()
    chosen, frame = result.chosen, result.evaluate()
    assert np.isfinite(grid).all()
    assert grid[[1, 2].index(chosen["horizon"]), [20, 40].index(chosen["window"])] == \
        frame[("in_sample", "hit")].max()


@pytest.mark.parametrize("change,error,message", [
    (dict(window=[]), ValueError, "window needs at least one value"),
    (dict(window=[10, 10]), ValueError, "listed twice"),
    (dict(horizon=[0, 1]), ValueError, "horizon must be at least 1"),
    (dict(scales=["a"]), TypeError, "each item of scales"),
    (dict(scales=[[1, 2, 3]]), ValueError, "got 3 scales for 2 input series"),
    (dict(lag=[None, 1]), ValueError, "lag takes integers, or None alone"),
    (dict(metric="sharpe"), ValueError, "metric must be one of"),
    (dict(split=1), ValueError, "split must be a number between 0 and 1"),
    (dict(horizon=[1, 2], walk_forward=10), ValueError, "give one horizon"),
    (dict(rule="regress"), ValueError, "rule must be one of"),
])
def test_sweep_refuses_bad_settings_before_any_call(market, monkeypatch, change, error, message):
    monkeypatch.setattr(pieces, "run_plans", None)  # nothing may run
    kw = dict(window=[10, 20], horizon=1, scales=[1.0, 2.0])
    with pytest.raises(error, match=message):
        tessary.sweep(market.A, market.A, market.B, **{**kw, **change})
