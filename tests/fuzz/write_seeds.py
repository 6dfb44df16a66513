#!/usr/bin/env python3
"""Write the fuzz targets' seed inputs.

Each seed is one call in the input layout of tests/fuzz/fuzz_call.h, aimed at
a region that random bytes reach rarely: weights leaving the double range,
subnormal and vanishing weights, sums beyond the double range, NaN and
infinity, the clamps of window, horizon and lag, full blocks of vector bars,
lags longer than one difference buffer, and the host cases (null pointers,
output inside a series, a hostile floating-point environment).

Usage: write_seeds.py DIRECTORY [--paths]

The seeds go to DIRECTORY as seed-<name>. With --paths they are the larger
calls of fuzz_paths. The repository's corpora are these seeds merged with
what fuzzing found, minimised (libFuzzer -merge=1).
"""

import argparse
import pathlib
import struct

EXPORTS = [
    "Classify2", "Classify3", "Classify4", "Classify5", "Classify6",
    "LagClassify1", "LagClassify2", "LagClassify3", "LagClassify4",
    "LagPredict1", "LagPredict2", "LagPredict3", "LagPredict4",
    "Predict2", "Predict3", "Predict4", "Predict5", "Predict6",
]
INPUTS = {name: int(name[-1]) for name in EXPORTS}

INT_MIN, INT_MAX = -2**31, 2**31 - 1
SPECIAL = [INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX]

# Fill kinds (bits 0-1) and the palette rate (bits 2-4).
REPEAT, WALK, UNIFORM, MULTIPLES = 0, 1, 2, 3


def special_rate(k):
    """Fill bits for one value in 2^(9 - k) taken from the palette."""
    return k << 2


def int_bytes(v):
    if -8 <= v <= 119:
        return bytes([v + 8])
    if 0 <= v <= 16383:
        return bytes([0x80 + (v >> 8), v & 0xFF])
    if v in SPECIAL:
        return bytes([0xF0 + SPECIAL.index(v)])
    return bytes([0xC0]) + struct.pack("<i", v)


def magnitude(e):
    """The magnitude byte for 2^e (-64 <= e <= 63, or a multiple of 17 less 1074)."""
    if -64 <= e <= 63:
        return e + 64
    if e >= 1023:
        return 0xFC
    step = (e + 1074) // 17
    assert 17 * step - 1074 == e, e
    return 0x80 + step


def value_bytes(x):
    if -16 <= x < 16 and x * 4 == int(x * 4) and str(x) != "-0.0":
        return bytes([int(x * 4) + 64])
    return bytes([0xC0]) + struct.pack("<d", x)


# The targets' bounds (Limits in fuzz_contract.cpp and fuzz_paths.cpp) and a
# weight's cost in distance terms (kWeightCost in fuzz_call.h).
MAX_COUNT = {"contract": 400, "paths": 4096}
MAX_WORK = {"contract": 20000, "paths": 30000}
WEIGHT_COST = 24


def work(name, count, window, horizon, lag):
    """The work of a call as fuzz_call.h counts it."""
    if count <= 0:
        return 0
    lag = lag if name.startswith("Lag") else 0
    if horizon < 0 or lag < 0:
        return count
    h = min(horizon, int(count / 2))
    n = min(window, count - h - lag)
    if n <= 0:
        return count
    bars = count - (n + h + lag - 1)
    return bars * n * (WEIGHT_COST + INPUTS[name] * (lag + 1)) + count


TARGET = "contract"


def call(name, count, window, horizon, lag=0, *, host=0, fill=REPEAT, inputs_e=0,
         target_e=0, scales=None, values=()):
    # Over the bound the target halves the window: the seed says so itself,
    # and must keep an example where it had one.
    count = min(count, MAX_COUNT[TARGET])
    lagged = name.startswith("Lag")
    def examples():
        if horizon < 0 or (lagged and lag < 0) or count <= 0:
            return 0
        return min(window, count - min(horizon, count // 2) - (lag if lagged else 0))
    had_examples = examples() > 0
    while work(name, count, window, horizon, lag) > MAX_WORK[TARGET]:
        window = examples() // 2
    assert examples() > 0 or not had_examples, (name, count, horizon, lag)
    m = INPUTS[name]
    scales = [1.0] * m if scales is None else scales
    assert len(scales) == m
    out = bytes([EXPORTS.index(name), host])
    for v in (count, window, horizon, lag):
        out += int_bytes(v)
    out += bytes([fill, magnitude(inputs_e), magnitude(target_e)])
    for s in scales:
        out += value_bytes(s)
    for x in values:
        out += value_bytes(x)
    return out


NAN, INF = float("nan"), float("inf")


def contract_seeds():
    s = {}
    # The worked example of a lagged classifier: (-tanh 1, +tanh 1) at bars 4, 5.
    s["lag_classify1_worked_example"] = call(
        "LagClassify1", 6, 3, 1, 1, values=[5, -1, 2, -3, 4, 0, 0, 1, 0, 1, 0, 1])
    # The clamps: count 0 and negative, window and horizon beyond the count,
    # a lag that leaves no example, negative horizon and lag, the largest count.
    s["classify2_count_zero"] = call("Classify2", 0, 3, 1)
    s["predict3_count_negative"] = call("Predict3", -3, 3, 1)
    s["predict2_window_horizon_int_max"] = call("Predict2", 10, INT_MAX, INT_MAX, fill=WALK)
    s["lag_predict4_lag_int_max"] = call("LagPredict4", 40, 5, 2, INT_MAX, fill=WALK)
    s["lag_predict2_lag_leaves_no_example"] = call("LagPredict2", 10, 3, 2, 8, fill=WALK)
    s["predict6_negative_horizon"] = call("Predict6", 20, 4, -1, fill=UNIFORM)
    s["lag_classify3_negative_lag"] = call("LagClassify3", 20, 4, 1, INT_MIN, fill=UNIFORM)
    s["classify5_window_zero"] = call("Classify5", 30, 0, 1, fill=WALK)
    s["predict4_count_int_max"] = call("Predict4", INT_MAX, 3, 0, fill=WALK)
    s["lag_predict1_one_bar"] = call("LagPredict1", 1, 1, 0, 0, values=[2.5, 1])
    # Full blocks of vector bars (64 on AVX-512) on every family.
    for name, window, lag in [("Predict6", 5, 0), ("Classify6", 5, 0),
                              ("LagPredict4", 3, 6), ("LagClassify4", 3, 6),
                              ("Predict2", 30, 0), ("Classify2", 30, 0)]:
        s[f"{name.lower()}_full_blocks"] = call(name, 300, window, 2, lag, fill=WALK,
                                                inputs_e=-2, target_e=0)
    # Lags past one difference buffer (320 values less the block's bars):
    # chunked distances in every block the bound allows (one example,
    # horizon 1): 64 AVX-512 bars from lag 256, 32 AVX2 bars from 288, 16
    # SSE2 bars from 304, single vectors from 318.
    for name in EXPORTS:
        if not name.startswith("Lag"):
            continue
        for lag, bars in [(256, 66), (288, 34), (304, 18), (304, 15), (318, 15), (318, 9)]:
            count = bars + lag + 1
            if work(name, count, 1, 1, lag) > MAX_WORK["contract"]:
                continue
            s[f"{name.lower()}_chunked_lag_{lag}_{bars}_walk"] = call(
                name, count, 1, 1, lag, fill=WALK, inputs_e=-5)
            s[f"{name.lower()}_chunked_lag_{lag}_{bars}_wide"] = call(
                name, count, 1, 1, lag, fill=UNIFORM, inputs_e=0)
    # Weights leaving the double range (distances 708 .. 745 .. 11355 ..
    # 11399.5): far patterns, values spread by 2^4 .. 2^6 with scale 1.
    for name, e in [("Predict2", 5), ("Classify2", 5), ("LagClassify2", 4),
                    ("LagPredict2", 4), ("Classify3", 6), ("LagClassify1", 6)]:
        lag = 1 if name.startswith("Lag") else 0
        s[f"{name.lower()}_wide_weights_{e}"] = call(name, 200, 12, 1, lag, fill=UNIFORM,
                                                     inputs_e=e, target_e=0)
    s["lag_classify2_far_patterns"] = call(
        "LagClassify2", 12, 4, 0, 1,
        values=[1, -1, 1, -1, 0.5, -0.5, 1, 0, 1, -1, 1, 1] + [-144, 135] * 12 + [27.4, 0] * 12)
    s["predict2_far_below_doubles"] = call(
        "Predict2", 8, 7, 0, values=[1, 2, 3, 4, 5, 6, 7, 8] + [0, 106.7] * 4 + [0, 0.25] * 4)
    # Sums beyond the double range: targets near 2^1023 with equal weights;
    # products below the doubles: subnormal targets.
    s["predict3_sums_overflow"] = call("Predict3", 150, 40, 0, fill=MULTIPLES, inputs_e=-8,
                                       target_e=1023, scales=[0.0, 0.0, 0.0])
    s["lag_predict2_sums_overflow"] = call("LagPredict2", 150, 20, 1, 2, fill=UNIFORM,
                                           inputs_e=-20, target_e=1023)
    s["predict2_subnormal_targets"] = call("Predict2", 150, 20, 0, fill=UNIFORM, inputs_e=4,
                                           target_e=-1074 + 17 * 3)
    s["classify4_subnormal_weights"] = call("Classify4", 150, 20, 1, fill=UNIFORM, inputs_e=4,
                                            scales=[1.0, 0.5, 0.25, 0.125])
    # NaN, infinities and the other palette values among the data.
    for name, rate in [("Predict5", 3), ("Classify3", 7), ("LagPredict3", 2),
                       ("LagClassify4", 5)]:
        lag = 2 if name.startswith("Lag") else 0
        s[f"{name.lower()}_odd_values_{rate}"] = call(name, 180, 10, 1, lag,
                                                    fill=WALK | special_rate(rate))
    s["classify3_nonfinite_values"] = call(
        "Classify3", 6, 3, 1, values=[1, -1, NAN, 2, 0, INF, 0, 1, 2, 3, 4, 5,
                                      NAN, 1, 2, 3, 4, 5, 1, 1, 1, 1, INF, 1])
    s["predict2_infinite_scale"] = call("Predict2", 100, 10, 0, fill=WALK, scales=[INF, 1.0])
    s["lag_predict1_marker_values"] = call("LagPredict1", 8, 3, 1, 1,
                                           values=[3.4e38, 1, 3.4e38, 2, 3, 3.4e38, 1, 0])
    # The host cases: null pointers, output inside a series, output before a
    # series, hostile floating-point environments.
    s["lag_classify3_null_input2"] = call("LagClassify3", 50, 4, 1, 1, host=0xA8, fill=WALK)
    s["predict2_null_target"] = call("Predict2", 50, 4, 1, host=0xA1, fill=WALK)
    s["classify2_null_output"] = call("Classify2", 50, 4, 1, host=0xA2, fill=WALK)
    s["lag_predict2_in_place_target"] = call("LagPredict2", 120, 6, 0, 2, host=0xB0,
                                             fill=WALK)
    s["lag_predict3_in_place_input1_shifted"] = call("LagPredict3", 261, 3, 1, 3, host=0xB9,
                                                     fill=WALK)
    s["classify3_in_place_input2_shifted"] = call("Classify3", 100, 8, 2, host=0xBA,
                                                  fill=UNIFORM)
    s["predict6_in_place_input6"] = call("Predict6", 200, 6, 0, host=0xB6, fill=WALK)
    s["predict2_output_before_target"] = call("Predict2", 40, 4, 1, host=0xC0, fill=WALK)
    s["lag_classify1_output_before_input"] = call("LagClassify1", 40, 4, 1, 2, host=0xC9,
                                                  fill=WALK)
    for bits in (0x3, 0x5, 0xA, 0xF):
        s[f"predict4_hostile_environment_{bits:x}"] = call(
            "Predict4", 150, 8, 1, host=0xD0 | bits, fill=UNIFORM | special_rate(2),
            inputs_e=4)
    s["lag_classify2_hostile_environment"] = call("LagClassify2", 150, 8, 0, 3, host=0xDC,
                                                  fill=UNIFORM, inputs_e=4)
    return s


def fitting_window(name, count, horizon, lag):
    """The largest window below count / 4 whose call fits the bound of fuzz_paths."""
    window = max(count // 4, 1)
    while window > 1 and work(name, count, window, horizon, lag) > MAX_WORK["paths"]:
        window -= 1
    return window


def paths_seeds():
    s = {}
    for name in EXPORTS:
        lag = 3 if name.startswith("Lag") else 0
        for kind, count, fill, e, target_e in [
                ("walk", 220, WALK, -2, 0), ("wide", 160, UNIFORM, 5, 0),
                ("odd_values", 200, WALK | special_rate(1), 0, 0),
                ("ties", 180, MULTIPLES, -1, 0), ("sums_overflow", 150, UNIFORM, -20, 1023),
                ("subnormal_targets", 150, UNIFORM, 4, -1074 + 17 * 3)]:
            window = fitting_window(name, count, 1, lag)
            s[f"{name.lower()}_{kind}"] = call(name, count, window, 1, lag, fill=fill,
                                               inputs_e=e, target_e=target_e)
    # Long windows, few bars; many bars, one example; 4096 bars with a lag of
    # 4090 in 16 chunks.
    s["predict2_long_window"] = call("Predict2", 1000, 999, 1, fill=WALK, inputs_e=-3)
    s["lag_classify4_long_window"] = call("LagClassify4", 300, 280, 1, 19, fill=UNIFORM,
                                          inputs_e=-1)
    s["classify2_many_bars"] = call("Classify2", 1100, 1, 1, fill=UNIFORM, inputs_e=-1)
    s["lag_predict1_count_4096_lag_4090"] = call("LagPredict1", 4096, 1, 1, 4090, fill=WALK,
                                                 inputs_e=-6)
    # Chunked lags: every block width of every path.
    for name in ["LagPredict1", "LagClassify1", "LagPredict2", "LagClassify2"]:
        for lag, bars in [(256, 70), (300, 40), (318, 20)]:
            if work(name, bars + lag + 1, 1, 1, lag) <= MAX_WORK["paths"]:
                s[f"{name.lower()}_chunked_lag_{lag}"] = call(
                    name, bars + lag + 1, 1, 1, lag, fill=UNIFORM, inputs_e=-1)
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", type=pathlib.Path)
    parser.add_argument("--paths", action="store_true", help="the seeds of fuzz_paths")
    args = parser.parse_args()
    args.directory.mkdir(parents=True, exist_ok=True)
    global TARGET
    TARGET = "paths" if args.paths else "contract"
    seeds = paths_seeds() if args.paths else contract_seeds()
    for name, data in seeds.items():
        (args.directory / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
