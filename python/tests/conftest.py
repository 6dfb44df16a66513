import ctypes

import numpy as np
import pytest

import tessary

_figures: list[str] = []


@pytest.fixture
def report():
    """Records a measured figure; they are printed at the end of the run."""
    return _figures.append


def pytest_terminal_summary(terminalreporter):
    if _figures:
        terminalreporter.section("measured figures")
        for line in _figures:
            terminalreporter.write_line(line)


def bits(a) -> np.ndarray:
    """The raw 64-bit patterns of a float64 array, so NaNs compare too."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@pytest.fixture(scope="session")
def direct():
    """Calls an export of the library through ctypes alone, the way the
    library's C users do: (name, target, inputs, scales, window, horizon, lag)
    -> the raw output, marker included."""
    lib = ctypes.CDLL(tessary.load_library()[1])
    p = ctypes.POINTER(ctypes.c_double)

    def call(name, target, inputs, scales, window, horizon, lag=None):
        fn = getattr(lib, name)
        m = len(inputs)
        fn.argtypes = ([ctypes.c_int32] * 3 + [p] * (2 + m) + [ctypes.c_double] * m
                       + ([ctypes.c_int32] if lag is not None else []))
        arrays = [np.array(a, dtype=np.float64) for a in (target, *inputs)]
        out = np.full(len(target), -1.0)
        ptrs = [a.ctypes.data_as(p) for a in arrays]
        fn(len(target), window, horizon, ptrs[0], out.ctypes.data_as(p), *ptrs[1:], *scales,
           *([lag] if lag is not None else []))
        return out

    return call


@pytest.fixture
def returns():
    """Six columns of daily-return-like numbers, 600 bars."""
    return np.random.default_rng(7).normal(0.0, 0.01, (600, 6))
