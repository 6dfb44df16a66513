"""The logarithm of the transforms against Python's decimal, correctly rounded."""

import decimal
import math
from decimal import Decimal

import numpy as np
import pytest

from tessary import ln as lnmod
from tessary.ln import ln


def exact(x: float) -> Decimal:
    """ln x to 80 digits (rounding the hardest cases to a double needs about 36)."""
    with decimal.localcontext() as ctx:
        ctx.prec = 80
        return Decimal(x).ln()


def near_midpoints(count: int, candidates: int, seed: int) -> np.ndarray:
    """The arguments, of many random ones, whose ln lies closest to a point halfway
    between two doubles: the cases whose rounding is hardest to decide."""
    rng = np.random.default_rng(seed)
    x = np.concatenate([rng.uniform(0.5, 2.0, candidates // 2),
                        np.exp(rng.uniform(-740.0, 709.0, candidates // 2))])
    hi, lo = lnmod._double_double(x)
    a = np.abs(hi)
    half = (np.nextafter(a, np.inf) - a) * 0.5
    distance = np.abs(np.abs(lo) - half) / half
    return x[np.argsort(distance)[:count]]


def hard_cases() -> np.ndarray:
    k = np.arange(1, 40, dtype=np.float64)
    one = np.concatenate([1 + k * 2.0**-52, 1 - k * 2.0**-53, 1 + k * 2.0**-30, 1 - k * 2.0**-20,
                          [np.nextafter(1.0, 2.0), np.nextafter(1.0, 0.0)]])
    powers = np.ldexp(1.0, np.arange(-1074, 1024))
    powers = np.concatenate([powers, np.nextafter(powers, 0.0), np.nextafter(powers, np.inf)])
    subnormal = np.concatenate([[5e-324, 1e-323, 2.2250738585072009e-308],
                                np.random.default_rng(1).uniform(0, 2.2e-308, 200)])
    huge = [np.finfo(np.float64).max, np.nextafter(np.finfo(np.float64).max, 0), 1e300, 1e308]
    grid = np.arange(362, 725) / 512.0  # the table's centres and the points halfway between
    edges = np.concatenate([grid, np.nextafter(grid, 0), (np.arange(362, 724) + 0.5) / 512,
                            [lnmod._SQRT_HALF, np.nextafter(lnmod._SQRT_HALF, 0), math.sqrt(2),
                             np.nextafter(2 * lnmod._SQRT_HALF, 0), math.e, 10.0, 0.1]])
    out = np.concatenate([one, powers, subnormal, huge, edges, near_midpoints(400, 1 << 20, 2)])
    return out[(out > 0) & (out != 1.0)]


def random_cases() -> np.ndarray:
    rng = np.random.default_rng(8)
    bits = rng.integers(1, 0x7FF0000000000000, 6000, dtype=np.int64)  # every positive double
    return np.concatenate([bits.view(np.float64), rng.uniform(0.5, 2.0, 3000),
                           np.exp(rng.normal(0, 0.02, 3000))])  # daily price ratios


@pytest.mark.parametrize("cases", [hard_cases, random_cases])
def test_correctly_rounded_against_decimal(cases, report):
    x = cases()
    got = ln(x)
    logs = [exact(v) for v in x.tolist()]
    want = np.array([float(y) for y in logs])
    wrong = np.flatnonzero(got != want)
    assert wrong.size == 0, [(float(x[i]).hex(), got[i], want[i]) for i in wrong[:5]]

    # the fast result's error stays within the bound the module derives, and
    # the arguments nearest a midpoint take the exact path
    hi, lo = lnmod._double_double(x)
    with decimal.localcontext() as ctx:
        ctx.prec = 80
        worst = max(abs((Decimal(h) + Decimal(lw)) / y - 1)
                    for y, h, lw in zip(logs, hi.tolist(), lo.tolist()))
    assert worst < Decimal(2) ** Decimal("-71.5")
    undecided = int((~lnmod._decided(hi, lo)).sum())
    libm = sum(math.log(v) != w for v, w in zip(x.tolist(), got.tolist()))
    report(f"ln, {cases.__name__}: {x.size} arguments, all correctly rounded; largest error "
           f"of the double-double 2^{math.log2(worst):.1f}; {undecided} sent to decimal; "
           f"{libm} differ from this platform's math.log")
    if cases is hard_cases:
        assert undecided > 0


def test_special_values():
    x = np.array([0.0, -0.0, np.inf, -1.0, -np.inf, np.nan, 1.0, 2.0])
    got = ln(x)
    assert got[:3].tolist() == [-np.inf, -np.inf, np.inf]
    assert np.isnan(got[3:6]).all()
    assert got[6] == 0.0 and not np.signbit(got[6]) and got[7] == float(exact(2.0))
    assert ln(np.ones((2, 3))).shape == (2, 3)
