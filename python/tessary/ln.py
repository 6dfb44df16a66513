"""The natural logarithm of doubles, correctly rounded, the same bits everywhere.

numpy's ``log`` and the platform's ``math.log`` differ between machines, numpy
versions and SIMD code paths in the last bit. ``ln`` here is computed from
operations that are exact or correctly rounded on every IEEE-754 machine
(``frexp``, ``rint``, ``+ - * /`` and comparisons, no fused multiply-add), so
it gives the same bits whatever numpy dispatches, and it gives the correctly
rounded logarithm:

1. ``x = m 2^e`` with ``m`` in ``[sqrt(1/2), sqrt(2))`` (exact), ``c = j/512``
   the grid point nearest ``m`` and ``t = m - c`` (exact, ``|t| <= 2^-10``).
2. ``ln m = ln c + 2 atanh(u)``, ``u = t / (m + c)``, ``|u| <= 2^-10.5``: ``u``
   as a double-double ``u_hi + u_lo``, the series ``2u + 2u^3/3 + 2u^5/5 +
   2u^7/7`` with its cubic and higher terms in doubles, ``ln c`` from a
   double-double table.
3. ``ln x = e ln2 + ln m`` with ``ln2`` split so that ``e * ln2_hi`` is exact,
   summed into a double-double ``hi + lo`` with exact two-sums.

Error of ``hi + lo`` relative to ``ln x`` (unit roundoff 2^-53), step by step:

- the cubic-and-higher terms: five roundings (the constant 2/3, ``u^2``,
  ``u^3``, the Horner sum, the product) on a term below ``(2/3) 2^-21 |u|``:
  ``5 * 2^-53 * 0.67 * 2^-21 |u| <= 2^-72.2 |u|``; the term ``2 u^2 u_lo`` is
  added, the next order (``u_lo`` in ``u^3``) is below ``2^-124 |u|``; the
  terms from ``2u^9/9`` on are dropped: below ``2^-86 |u|``;
- ``u_lo``: three roundings and ``d_lo/d_hi <= 2^-53`` on a correction below
  ``2^-52 |u|``: below ``2^-103 |u|``;
- the table: ``|ln c - hi - lo| <= 2^-106 |ln c|``; ``ln2``:
  ``|ln2 - ln2_hi - ln2_lo| <= 2^-96``, times ``|e| <= 1074``: ``2^-86``;
  ``e * ln2_lo`` rounded: ``2^-53 * 1074 * 2^-43 <= 2^-86``;
- the sum of the small terms: five roundings on partial sums below
  ``2^-21.6 |u| + 2^-33 |e| + 2^-52 |ln x|``;
- against ``ln x``: with ``e = 0`` and ``c = 1``, ``|ln x| >= 2|u|``; with
  ``e = 0`` and ``c != 1``, ``|ln x| >= ln(1 + 2^-10) > 2^-10.001``
  and ``|u| 2^0.5 <= 2^-10``; with ``e != 0``,
  ``|ln x| >= ln2 - ln sqrt(2) > 2^-1.6``.

In all: below ``2^-71.5 |ln x|``. ``hi`` is then the correctly rounded result
unless ``hi + lo`` lies within ``2^-69 |hi|`` (the bound with a margin) of a
point halfway between ``hi`` and a neighbouring double: those arguments, about
one in 40,000, are done again with Python's ``decimal`` (correctly rounded at
the precision asked, which is raised until the rounding is decided).
"""

from __future__ import annotations

import decimal
import math
from decimal import Decimal

import numpy as np

__all__ = ["ln"]

_GRID = 512  # c = j / _GRID: |t| <= 2^-10, |u| <= 2^-10.5
_SQRT_HALF = 0.7071067811865476  # where m is doubled; any split near sqrt(1/2) works
_J_FIRST = 362  # rint(512 m) for m in [_SQRT_HALF, 2 _SQRT_HALF)
_J_LAST = 724
_VELTKAMP = 134217729.0  # 2^27 + 1
_TEST = 2.0 ** -69  # the rounding test's half-width, relative to |hi|
_BLOCK = 1 << 14  # elements per pass, so the temporaries stay in the cache

_tables: tuple | None = None


def _constants():
    """ln(j/512) as double-doubles, and ln2 as a 42-bit head and a double tail."""
    global _tables
    if _tables is None:
        with decimal.localcontext() as ctx:
            ctx.prec = 40  # a double-double holds about 32 digits
            logs = [(Decimal(j) / _GRID).ln() for j in range(_J_FIRST, _J_LAST + 1)]
            hi = np.array([float(v) for v in logs])
            lo = np.array([float(v - Decimal(h)) for v, h in zip(logs, hi.tolist())])
            ln2 = Decimal(2).ln()
            head = math.ldexp(int((ln2 * 2**42).to_integral_value()), -42)  # e * head exact
            tail = float(ln2 - Decimal(head))
        _tables = hi, lo, head, tail
    return _tables


def _two_sum(a, b):
    s = a + b
    bb = s - a
    return s, (a - (s - bb)) + (b - bb)


def _split(a):
    c = _VELTKAMP * a
    hi = c - (c - a)
    return hi, a - hi


def _two_prod(a, b):
    p = a * b
    ah, al = _split(a)
    bh, bl = _split(b)
    return p, ((ah * bh - p) + ah * bl + al * bh) + al * bl


def _double_double(x: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """``hi + lo`` within ``2^-71.5 |ln x|`` of ``ln x``, for positive finite ``x``."""
    table_hi, table_lo, ln2_hi, ln2_lo = _constants()
    m, e = np.frexp(x)
    low = m < _SQRT_HALF
    m = np.ldexp(m, low)
    e = (e - low).astype(np.float64)
    j = np.rint(m * _GRID)
    c = j / _GRID
    t = m - c  # exact: both are multiples of 2^-53 and |t| <= 2^-10

    # u = t / (2c + t), with 2c + t = d_hi + d_lo exactly (|2c| >= |t|)
    two_c = c + c
    d_hi = two_c + t
    d_lo = t - (d_hi - two_c)
    u_hi = t / d_hi
    p, p_err = _two_prod(u_hi, d_hi)
    remainder = (t - p) - p_err  # t - u_hi d_hi, exact
    u_lo = (remainder - u_hi * d_lo) / d_hi

    w = u_hi * u_hi
    cubic = (w * u_hi) * (2.0 / 3.0 + w * (2.0 / 5.0 + w * (2.0 / 7.0)))
    cubic = cubic + 2.0 * w * u_lo

    k = (j - _J_FIRST).astype(np.intp)
    s1, r1 = _two_sum(e * ln2_hi, table_hi[k])
    s2, r2 = _two_sum(s1, 2.0 * u_hi)
    small = ((2.0 * u_lo + cubic) + (table_lo[k] + e * ln2_lo)) + (r1 + r2)
    return _two_sum(s2, small)


def _decided(hi: np.ndarray, lo: np.ndarray) -> np.ndarray:
    """Where every value within ``2^-69 |hi|`` of ``hi + lo`` rounds to ``hi``.

    The spacing of the doubles below ``|hi|`` is never wider than the one
    above it, so ``|lo| + eps`` under half of it keeps ``hi + lo +- eps`` inside
    ``hi``'s rounding interval; rounding is monotonic and that half-spacing is
    a double, so the rounded sum being under it proves the exact one is.
    """
    a = np.abs(hi)
    half_spacing = (a - np.nextafter(a, 0.0)) * 0.5
    return np.abs(lo) + a * _TEST < half_spacing


def _exact(x: float) -> float:
    """The correctly rounded ln x by ``decimal``, raising the precision until it is decided."""
    prec = 40
    while True:
        with decimal.localcontext() as ctx:
            ctx.prec = prec
            y = Decimal(x).ln()  # correctly rounded to prec digits
        f = float(y)
        with decimal.localcontext() as ctx:
            ctx.prec = 2000  # midpoints of doubles, exactly
            err = Decimal(10) ** (y.adjusted() - prec + 1)
            below = (Decimal(f) + Decimal(math.nextafter(f, -math.inf))) / 2
            above = (Decimal(f) + Decimal(math.nextafter(f, math.inf))) / 2
            if below < y - err and y + err < above:
                return f
        prec *= 2


def ln(x, out: np.ndarray | None = None) -> np.ndarray:
    """The correctly rounded natural logarithm of every element of ``x`` (float64).

    ``ln(0)`` is ``-inf``, ``ln(inf)`` is ``inf``, negative numbers and NaN give NaN.
    ``out`` may be ``x`` itself.
    """
    x = np.asarray(x, dtype=np.float64)
    if out is None:
        out = np.empty_like(x)
    flat_x, flat_out = x.reshape(-1), out.reshape(-1)
    for start in range(0, flat_x.size, _BLOCK):
        block = flat_x[start:start + _BLOCK]
        result = flat_out[start:start + _BLOCK]
        normal = (block > 0) & (block < np.inf)
        every = normal.all()
        v = block if every else block[normal]
        hi, lo = _double_double(v)
        hi[v == 1.0] = 0.0
        for i in np.flatnonzero(~_decided(hi, lo) & (v != 1.0)).tolist():
            hi[i] = _exact(float(v[i]))
        if every:
            result[:] = hi
        else:
            special = block[~normal]
            result[~normal] = np.where(special == 0, -np.inf,
                                       np.where(special == np.inf, np.inf, np.nan))
            result[normal] = hi
    return out
