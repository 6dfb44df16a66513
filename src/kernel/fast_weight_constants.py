#!/usr/bin/env python3
"""Regenerate the constants of the fast weight and check its rounding test.

The fast 2^f of ``fast_weight-inl.h`` rests on three sets of numbers: the
table 2^(j/16) as a double-double (``kExp2TableHigh``, ``kExp2TableLow``), the
polynomial tail of e^a (``kTail``), and the half-widths of the rounding test
(``kTestHalfWidth``, and the fixed 2^-65 and 2^-64 of the paths that do not
look them up). This script derives the first two from scratch with the
standard library's decimal arithmetic and compares them bit for bit with the
header; then it adds up the error bound of the evaluation operation by
operation, as the header states it, and checks that every half-width exceeds
the bound of every fraction that reaches its entry.

Usage: ``fast_weight_constants.py [--print] [header]``. Exits non-zero on any
mismatch; ``--print`` also writes the regenerated C++ values.
"""

from __future__ import annotations

import math
import re
import sys
from decimal import Decimal as D, getcontext
from fractions import Fraction as F
from pathlib import Path

getcontext().prec = 100

HEADER = Path(__file__).with_name("fast_weight-inl.h")
TEST = Path(__file__).resolve().parents[2] / "tests" / "fast_weight_test.cpp"
U = F(1, 2**53)  # half a unit in the last place of 1: a double's rounding
LN2 = D(2).ln()


def log2(x: F | float) -> float:
    return math.log2(float(x))


def exact(x: float) -> F:
    return F(x)


# --- The constants. ----------------------------------------------------------


def exp2_table() -> tuple[list[float], list[float]]:
    """2^(j/16) = high + low: high the nearest double, low the one nearest the rest."""
    highs, lows = [], []
    for j in range(16):
        t = (LN2 * j / 16).exp()
        high = float(t)  # the conversion of a decimal rounds to nearest
        highs.append(high)
        lows.append(float(t - D(high)))
    return highs, lows


def exp2_shifts(highs: list[float]) -> tuple[list[float], list[F]]:
    """ln(2^(j/16) / high_j) rounded to doubles, and each one's rounding error."""
    shifts, errors = [], []
    for j, high in enumerate(highs):
        s = ((LN2 * j / 16).exp() / D(high)).ln()
        shifts.append(float(s))
        errors.append(abs(F(s) - exact(float(s))))
    return shifts, errors


def tail_coefficients() -> list[float]:
    """The polynomial of degree 5 through (e^a - 1 - a - a^2/2) / a^3 at the six
    Chebyshev nodes of [-r, r], r = ln2/32, its coefficients rounded to doubles."""
    r = LN2 / 32
    s2, s6 = D(2).sqrt(), D(6).sqrt()
    cosines = [(s6 + s2) / 4, s2 / 2, (s6 - s2) / 4]  # cos(pi/12), cos(3pi/12), cos(5pi/12)
    nodes = [r * c for c in cosines] + [-r * c for c in cosines]
    n = len(nodes)
    rows = [[x**k for k in range(n)] + [(x.exp() - 1 - x - x * x / 2) / x**3] for x in nodes]
    for i in range(n):  # Gaussian elimination with partial pivoting
        p = max(range(i, n), key=lambda k: abs(rows[k][i]))
        rows[i], rows[p] = rows[p], rows[i]
        for k in range(i + 1, n):
            factor = rows[k][i] / rows[i][i]
            rows[k] = [a - factor * b for a, b in zip(rows[k], rows[i])]
    c = [D(0)] * n
    for i in reversed(range(n)):
        c[i] = (rows[i][n] - sum(rows[i][k] * c[k] for k in range(i + 1, n))) / rows[i][i]
    return [float(x) for x in c]


def header_constant(text: str, name: str) -> float:
    value = re.search(name + r"\s*=\s*(-?0x[0-9a-fA-F.]+p[+-]?\d+)", text)
    if value is None:
        raise SystemExit(f"{name} not found in {HEADER.name}")
    return float.fromhex(value.group(1))


def half_ulp(bound: F) -> F:
    """The largest rounding error of a result whose magnitude is at most bound."""
    e = math.floor(math.log2(float(bound)))
    while F(2) ** e > bound:  # the float log may land one binade off
        e -= 1
    while F(2) ** (e + 1) <= bound:
        e += 1
    return F(2) ** (e - 53)


def header_array(text: str, name: str) -> list[float]:
    body = re.search(name + r"\[\d+\]\s*=\s*\{([^}]*)\}", text)
    if body is None:
        raise SystemExit(f"{name} not found in {HEADER.name}")
    values = re.findall(r"-?0x[0-9a-fA-F.]+p[+-]?\d+|-?\d+\.\d+", body.group(1))
    return [float.fromhex(v) if "0x" in v else float(v) for v in values]


# --- The error bound, operation by operation (FastExp2). --------------------
#
# Absolute bounds as exact fractions, for |z| <= 1/32. `fused`: one rounding
# per MulAdd (AVX2, AVX-512), or two (SSE2).

A_MAX = F(*LN2.as_integer_ratio()) / 32 * (1 + U)  # |a_high|, |a| <= ln2/32
CUBE_MAX = A_MAX**3


def tail_max(coefficients: list[float]) -> F:
    return sum(abs(exact(c)) * A_MAX**k for k, c in enumerate(coefficients))


def e_low_max(coefficients: list[float]) -> F:
    """|e_low| = |a^3 tail + e_error|, with the evaluation's error."""
    return CUBE_MAX * tail_max(coefficients) * (1 + 9 * U) + 2 * U * U * A_MAX


def interpolation_error() -> F:
    """|tail - P| <= 2 (r/2)^6 / 6! max|tail^(6)|, the sixth derivative being the
    series over k >= 9 of a^(k-9) (k-3)! / ((k-9)! k!); times |a|^3."""
    sixth = sum(F(math.factorial(k - 3), math.factorial(k - 9) * math.factorial(k))
                * A_MAX ** (k - 9) for k in range(9, 40))
    return 2 * (A_MAX / 2) ** 6 / math.factorial(6) * sixth * CUBE_MAX


def steps(fused: bool, coefficients: list[float]) -> list[tuple[str, F]]:
    """The error of e_high + e_low as e^a - 1, one line per step of FastExp2."""
    e_low = e_low_max(coefficients)
    return [
        ("tail: interpolation", interpolation_error()),
        # kTail rounded (1 unit), Horner's steps (1 fused, 2 not, the earlier
        # ones' errors shrinking by |a| <= 2^-5.5 each), the cube (2), the
        # product a^3 tail (0 fused, 1 not): within 8 units of a^3 tail.
        ("tail: kTail, Horner, the cube", 8 * U * CUBE_MAX * tail_max(coefficients)),
        ("e_low rounded", (1 if fused else 2) * U * e_low),
        # a_high + a_high^2/2 = e_high + e_error to 2^-106 |e_high|.
        ("e_high + e_error", 2 * U * U * A_MAX * (1 + A_MAX)),
        # e^a = e^a_high (1 + a_low) with a_low e_low and a_low^2/2 dropped.
        ("a_low e_low, a_low^2/2 dropped", U * A_MAX * e_low + (U * A_MAX) ** 2),
        # a = z ln2 to 2^-110: ln2 to 2^-108 times |z| <= 2^-5, a_low rounded.
        ("a_high + a_low = z ln2", F(1, 2**109)),
    ]


def fraction_cases(lo: F, hi: F) -> list[tuple[F, F, int]]:
    """The fractions f that reach x - r in [lo, hi], with how often 1 + g64
    counts: x - r = j/16 + z, |z| <= 1/32, is f below 1/2; from 15/32 up it
    may be f + 1, where V = 2 * 2^f and 1 + g64 counts twice."""
    cases = []
    if lo <= F(1, 2):
        cases.append((max(lo, F(-1, 2)), min(hi, F(1, 2)), 1))
    if hi >= F(1, 2):
        cases.append((max(lo - 1, F(-1, 2)), min(hi - 1, F(1, 2)), 2))
    return cases


def entry_bound(j: int, fused: bool, highs: list[float], lows: list[float],
                coefficients: list[float]) -> F:
    """The w the test needs at entry j: above |V - (1 + g64)| (or twice it) for
    every f that reaches the entry, with the rounding of v_low +- w."""
    t, t_low = exact(highs[j]), abs(exact(lows[j]))
    e_low = e_low_max(coefficients)
    v_low = t * e_low + t_low + t * U * A_MAX + 2 * U * t
    table = abs(F(D(highs[j]) + D(lows[j]) - (LN2 * j / 16).exp()))
    eps = (t * sum(bound for _, bound in steps(fused, coefficients))  # e^a - 1, times T
           + table * (1 + A_MAX)                  # the entry's own error
           + (1 if fused else 2) * U * v_low      # v_low rounded
           + 4 * U * U * t                        # v_high + v_error, low_factor
           + t_low * e_low)                       # t_low e_low dropped
    lo, hi = F(j, 16) - F(1, 32), F(j, 16) + F(1, 32)
    worst = F(0)
    for f_lo, f_hi, factor in fraction_cases(lo, hi):
        g = max(abs(2 ** float(f_lo) - 1), abs(2 ** float(f_hi) - 1))
        # Half a 64-bit step of g: 2^(e - 64) for |g| in [2^e, 2^(e+1)).
        half_step = F(2) ** (math.floor(math.log2(g)) - 64)
        worst = max(worst, eps + factor * half_step)
    # The test rounds v_low +- w: w must exceed the bound by that rounding.
    return (worst + U * v_low) / (1 - U)


# --- QuickExp2: the same reduction, t_high e^(a + s_j), one plain v_low. -----

A_LOW_MAX = exact(float.fromhex("0x1.abc9e3b39803fp-56")) / 32 * (1 + U) + half_ulp(A_MAX)  # |a_low|


def quick_parts(shift: float, coefficients: list[float]) -> tuple[F, F, F]:
    """Bounds on |b| = |a_low + s_j|, R = 1/2 + a tail and |rest| for an entry."""
    b = (A_LOW_MAX + abs(exact(shift))) * (1 + U)
    r = F(1, 2) + A_MAX * tail_max(coefficients) * (1 + 4 * U)
    rest = (A_MAX**2 * r + b * (1 + A_MAX)) * (1 + 4 * U)
    return b, r, rest


def quick_steps(fused: bool, shift: float, shift_error: F,
                coefficients: list[float]) -> list[tuple[str, F]]:
    """The error of a_high + rest as e^(a + s_j) - 1, one line per step of QuickExp2."""
    b, r, rest = quick_parts(shift, coefficients)
    a2 = A_MAX**2
    exp_a = F(D(float(A_MAX)).exp()) * (1 + U)  # above e^|a|
    return [
        ("tail: interpolation", interpolation_error()),
        # As in FastExp2: kTail rounded, Horner's steps, the product a tail.
        ("tail: kTail, Horner", 8 * U * CUBE_MAX * tail_max(coefficients)),
        ("a^2 rounded, times R", half_ulp(a2) * r),
        ("R rounded, times a^2",
         (half_ulp(r) + (0 if fused else half_ulp(A_MAX * tail_max(coefficients)))) * a2),
        ("rest rounded", half_ulp(rest) + (0 if fused else half_ulp(a2 * r))),
        # b = a_low + s_j, then c = b (1 + a_high) with its product's rounding.
        ("b and c rounded", half_ulp(b) * (1 + A_MAX) + half_ulp(b * (1 + A_MAX))
         + (0 if fused else half_ulp(b * A_MAX))),
        # e^(a_high + b) = e^a_high (1 + b) with b (e^a_high - 1 - a_high) and
        # e^a_high (e^b - 1 - b) dropped.
        ("b a_high^2/2 (and b^2/2) dropped", b * (exp_a - 1 - A_MAX) + exp_a * b * b),
        # a = z ln2 to 2^-109, and s_j to its rounding.
        ("a_high + a_low + s_j", F(1, 2**109) + shift_error),
    ]


def quick_entry_bound(j: int, fused: bool, w: F, highs: list[float], shifts: list[float],
                      shift_errors: list[F], coefficients: list[float]) -> F:
    """The least half-width the quick test needs at entry j; w itself enters
    only through the rounding of v_low +- w."""
    t = exact(highs[j])
    _, _, rest = quick_parts(shifts[j], coefficients)
    v_error = half_ulp(t * (1 + A_MAX))  # the exact error of v_high
    v_low = t * rest + v_error
    eps = (t * sum(bound for _, bound in quick_steps(fused, shifts[j], shift_errors[j],
                                                     coefficients))
           + half_ulp(v_low) + (0 if fused else half_ulp(t * rest))  # v_low rounded
           + 4 * U * U * t)                                          # v_high + v_error
    lo, hi = F(j, 16) - F(1, 32), F(j, 16) + F(1, 32)
    worst = F(0)
    for f_lo, f_hi, factor in fraction_cases(lo, hi):
        g = max(abs(2 ** float(f_lo) - 1), abs(2 ** float(f_hi) - 1))
        worst = max(worst, eps + factor * F(2) ** (math.floor(math.log2(g)) - 64))
    return worst + half_ulp(v_low + w)  # the test rounds v_low +- w


def quick_rate(w: F) -> float:
    """The quick test's undecided rate on the test's RandomFractions, taking
    1 + g64 as equally likely anywhere within a step of u: 2w over the step,
    2^-52 where V >= 1 and 2^-53 where V < 1 (f in [-1/32, 0))."""
    above, below = float(2 * w / F(1, 2**52)), float(2 * w / F(1, 2**53))
    # Half uniform over [-1/2, 1/2].
    uniform = below / 32 + above * 31 / 32
    # Half f = +-m 2^e, e from -80 to -2 equally likely. Down to about 2^-54
    # 2^f crosses the steps of u at random; below, it rounds to 1 far from
    # any midpoint (counting e = -54 in full errs a little high).
    small = sum((above + (above if e >= -5 else below)) / 2 for e in range(-54, -1)) / 79
    return (uniform + small) / 2


def main(argv: list[str]) -> int:
    paths = [a for a in argv if not a.startswith("--")]
    text = Path(paths[0] if paths else HEADER).read_text()
    failures = 0

    highs, lows = exp2_table()
    shifts, shift_errors = exp2_shifts(highs)
    tail = tail_coefficients()
    for name, want in (("kExp2TableHigh", highs), ("kExp2TableLow", lows),
                       ("kExp2TableShift", shifts), ("kTail", tail)):
        got = header_array(text, name)
        if got == want:
            print(f"{name}: {len(want)} values regenerated bit for bit")
            continue
        failures += 1
        print(f"{name}: the header differs from the regenerated values")
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print(f"  [{i}] header {g.hex()}, regenerated {w.hex()}")

    for fused in (True, False):
        print(f"\nthe error of e_high + e_low as e^a - 1, {'fused' if fused else 'unfused'}:")
        total = F(0)
        for label, bound in steps(fused, tail):
            total += bound
            print(f"  {label:<32} 2^{log2(bound):7.2f}")
        print(f"  {'total':<32} 2^{log2(total):7.2f} = {float(total):.3g}")

    widths = header_array(text, "kTestHalfWidth")
    print("\nentry  bound fused  kTestHalfWidth  margin  bound unfused  fixed w  margin")
    for j in range(16):
        fused_bound = entry_bound(j, True, highs, lows, tail)
        plain_bound = entry_bound(j, False, highs, lows, tail)
        fixed = F(1, 2**65) if j <= 7 else F(1, 2**64)  # without the lookup
        worst = max(fused_bound, plain_bound)
        ok = exact(widths[j]) > fused_bound and fixed > worst
        failures += not ok
        print(f"  {j:2d}   2^{log2(fused_bound):7.2f}   2^{log2(widths[j]):7.2f}     "
              f"{float(exact(widths[j]) / fused_bound - 1):6.1%}  2^{log2(plain_bound):7.2f}"
              f"      2^{log2(fixed):.0f}  {float(fixed / worst - 1):6.1%}"
              f"{'' if ok else '  TOO NARROW'}")

    print("\nQuickExp2")
    widest = max(range(16), key=lambda j: abs(shifts[j]))
    for fused in (True, False):
        print(f"the error of a_high + rest as e^(a + s_j) - 1, {'fused' if fused else 'unfused'}"
              f" (entry {widest}, the widest shift):")
        total = F(0)
        for label, bound in quick_steps(fused, shifts[widest], shift_errors[widest], tail):
            total += bound
            print(f"  {label:<32} 2^{log2(bound):7.2f}")
        print(f"  {'total':<32} 2^{log2(total):7.2f} = {float(total):.3g}")
    quick_widths = {True: exact(header_constant(text, "kQuickHalfWidthFused")),
                    False: exact(header_constant(text, "kQuickHalfWidthUnfused"))}
    print("\nentry  bound fused  margin   bound unfused  margin")
    for j in range(16):
        row = f"  {j:2d}"
        for fused in (True, False):
            w = quick_widths[fused]
            bound = quick_entry_bound(j, fused, w, highs, shifts, shift_errors, tail)
            failures += not w > bound
            row += f"   2^{log2(bound):7.2f}  {float(w / bound - 1):6.1%}"
            row += "" if w > bound else "  TOO NARROW"
        print(row)
    print(f"w: 2^{log2(quick_widths[True]):.2f} fused, 2^{log2(quick_widths[False]):.2f} unfused")

    rates = {fused: quick_rate(quick_widths[fused]) for fused in (True, False)}
    print(f"\nthe quick test's undecided rate on the test's random fractions: "
          f"{rates[True]:.3g} fused, {rates[False]:.3g} unfused")
    if TEST.exists():
        test_text = TEST.read_text()
        for fused, name in ((True, "kQuickRateFused"), (False, "kQuickRateUnfused")):
            found = re.search(name + r"\s*=\s*([0-9.e+-]+);", test_text)
            if found is None or abs(float(found.group(1)) / rates[fused] - 1) > 0.01:
                failures += 1
                print(f"  {TEST.name}: {name} should be {rates[fused]:.3g}")

    if "--print" in argv:
        def row(values: list[float]) -> str:
            return ", ".join(v.hex() if v else "0.0" for v in values)
        print(f"\nkExp2TableHigh[16] = {{{row(highs)}}};")
        print(f"kExp2TableLow[16] = {{{row(lows)}}};")
        print(f"kExp2TableShift[16] = {{{row(shifts)}}};")
        print(f"kTail[6] = {{{row(tail)}}};")
    print("\nevery constant and half-width checks" if not failures else f"\n{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
