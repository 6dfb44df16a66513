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
    # x - r = j/16 + z, |z| <= 1/32: that is f below 1/2; from 15/32 up it may
    # be f + 1, where V = 2 * 2^f and 1 + g64 counts twice.
    lo, hi = F(j, 16) - F(1, 32), F(j, 16) + F(1, 32)
    cases = []
    if lo <= F(1, 2):
        cases.append((max(lo, F(-1, 2)), min(hi, F(1, 2)), 1))
    if hi >= F(1, 2):
        cases.append((max(lo - 1, F(-1, 2)), min(hi - 1, F(1, 2)), 2))
    worst = F(0)
    for f_lo, f_hi, factor in cases:
        g = max(abs(2 ** float(f_lo) - 1), abs(2 ** float(f_hi) - 1))
        # Half a 64-bit step of g: 2^(e - 64) for |g| in [2^e, 2^(e+1)).
        half_step = F(2) ** (math.floor(math.log2(g)) - 64)
        worst = max(worst, eps + factor * half_step)
    # The test rounds v_low +- w: w must exceed the bound by that rounding.
    return (worst + U * v_low) / (1 - U)


def main(argv: list[str]) -> int:
    paths = [a for a in argv if not a.startswith("--")]
    text = Path(paths[0] if paths else HEADER).read_text()
    failures = 0

    highs, lows = exp2_table()
    tail = tail_coefficients()
    for name, want in (("kExp2TableHigh", highs), ("kExp2TableLow", lows), ("kTail", tail)):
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

    if "--print" in argv:
        def row(values: list[float]) -> str:
            return ", ".join(v.hex() if v else "0.0" for v in values)
        print(f"\nkExp2TableHigh[16] = {{{row(highs)}}};")
        print(f"kExp2TableLow[16] = {{{row(lows)}}};")
        print(f"kTail[6] = {{{row(tail)}}};")
    print("\nevery constant and half-width checks" if not failures else f"\n{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
