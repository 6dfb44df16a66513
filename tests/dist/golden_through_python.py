"""The golden calls through the Python API of an installed tessary package.

  python golden_through_python.py GOLDEN_FILE EXPECTED_VERSION PACKAGE_ROOT

Runs every call of tests/platform/golden.txt with tessary.predict / classify
(keep_marker=True, so the library's bits come back untouched) and compares the
output bits. Where the API's contract differs from the bare library it checks
the API's behaviour instead: a window below 1 or a negative horizon or lag
raises ValueError, and a series shorter than 2 * horizon gets no value and a
RuntimeWarning. The package and the library it loads must both lie under
PACKAGE_ROOT (the virtual environment it was installed into).
"""

import math
import struct
import sys
import warnings
from pathlib import Path

import numpy as np

import tessary

MASK = (1 << 64) - 1
CANONICAL_NAN = 0x7FF8000000000000
SPECIALS = [0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000000, 0xFFF0000000000000,
            0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
            0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x47EFF933C78CDFAD]
RECIPES = ["walk", "steps", "binary", "special", "huge", "tiny"]


# --- the series of a call: golden_format.h's golden_fill, in Python ---

def split_mix(state):
    state = (state + 0x9E3779B97F4A7C15) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return state, z ^ (z >> 31)


def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


class Series:
    def __init__(self, recipe, seed, which):
        self.recipe, self.which = recipe, which
        self.state = (seed * 0x100000001B3 + which * 0x9E3779B97F4A7C15) & MASK

    def next(self):
        self.state, r = split_mix(self.state)
        return r

    def real(self, lo, hi):
        r = self.next()
        e = lo + r % (hi - lo + 1)
        return ((r >> 63) << 63) | ((e + 1023) << 52) | (self.next() >> 12)

    def value(self):
        r, which = self.next(), self.which
        if self.recipe == "steps":
            return double_bits(float(r % 5 - 2))
        if self.recipe == "binary":
            if which == 0:
                return self.real(-3, 1)
            return double_bits(float(r % 8 == 0) if which == 1 else float(r & 1))
        if self.recipe == "special":
            if r % (3 if which == 0 else 24) == 0:
                return SPECIALS[(r >> 8) % len(SPECIALS)]
            return self.real(-3, 1)
        if self.recipe == "huge":
            return self.real(1000, 1023)
        if self.recipe == "tiny":
            if r & 1:
                return (((r >> 1) << 63) & MASK) | (self.next() >> 12)
            return self.real(-1022, -1000)
        return self.real(-3, 1)


def fill(recipe, seed, which, count):
    series = Series(recipe, seed, which)
    return np.array([series.value() for _ in range(count)], dtype=np.uint64).view(np.float64)


def digest(arrays):
    h = 0xCBF29CE484222325
    for array in arrays:
        for byte in array.astype("<f8").tobytes():
            h = ((h ^ byte) * 0x100000001B3) & MASK
    return h


# --- the calls ---

def main():
    golden, version, package_root = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]).resolve()
    library = Path(tessary.load_library()[1]).resolve()
    for what, path in (("the package", Path(tessary.__file__).resolve()), ("its library", library)):
        if not path.is_relative_to(package_root):
            sys.exit(f"{what} is {path}, not under {package_root}")
    if tessary.__version__ != version:
        sys.exit(f"tessary.__version__ is {tessary.__version__}, not {version}")

    compared = contract = 0
    failures = []
    for number, line in enumerate(golden.read_text().splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        words = line.split()
        name, count, window, horizon, lag = words[0], *map(int, words[1:5])
        recipe, seed = words[5], int(words[6])
        lagged = name.startswith("Lag")
        inputs = int(name[-1])
        scales = [struct.unpack("<d", bytes.fromhex(w)[::-1])[0] for w in words[7:7 + inputs]]
        want_digest = int(words[7 + inputs], 16)
        want = [int(w, 16) for w in words[8 + inputs:]]
        assert recipe in RECIPES and len(want) == max(count, 0), f"line {number} is malformed"

        n = max(count, 0)
        series = [fill(recipe, seed, which, n) for which in range(inputs + 1)]
        if digest(series) != want_digest:
            sys.exit(f"line {number}: the series of the Python port differ from golden_fill's")
        function = tessary.classify if "Classify" in name else tessary.predict
        kwargs = dict(scales=scales, window=window, horizon=horizon, keep_marker=True,
                      lag=lag if lagged else None)

        if window < 1 or horizon < 0 or (lagged and lag < 0):
            try:
                function(*series, **kwargs)
            except ValueError:
                contract += 1
            else:
                failures.append(f"line {number} ({name}): no ValueError")
            continue
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = function(*series, **kwargs)
        if 0 < n < 2 * horizon:
            marked = bool(np.all(got == tessary.MISSING))
            warned = any(issubclass(w.category, RuntimeWarning) for w in caught)
            if not (marked and warned):
                failures.append(f"line {number} ({name}): a short series is not all marked "
                                "with a warning")
            contract += 1
            continue
        bits = [double_bits(v) for v in got]
        bits = [CANONICAL_NAN if math.isnan(v) else b for v, b in zip(got, bits)]
        if bits != want:
            bar = next(i for i, (g, w) in enumerate(zip(bits, want)) if g != w)
            failures.append(f"line {number} ({name}): bar {bar} is {bits[bar]:016x}, "
                            f"expected {want[bar]:016x}")
        compared += 1

    for failure in failures:
        print(failure)
    print(f"{library}: {compared} golden calls with the expected bits through the Python API, "
          f"{contract} where the API's contract applies; {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
