"""The demo: it runs, prints its evaluation and writes the chart; and its
evaluation pairs each forecast with the return that follows it."""

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
DEMO = REPO / "demo" / "demo.py"


@pytest.fixture(scope="module")
def demo():
    module_spec = importlib.util.spec_from_file_location("tessary_demo", DEMO)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def test_evaluation_pairs_each_forecast_with_the_return_after_it(demo):
    rng = np.random.default_rng(3)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, 400)))
    h = 5
    ahead = np.log(close[h:] / close[:-h])
    oracle = np.concatenate([ahead, np.full(h, np.nan)])
    oracle[:30] = np.nan  # no forecast yet
    realised, rows = demo.evaluation(close, oracle, np.sign(oracle), h)
    np.testing.assert_array_equal(realised[:-h], ahead)
    results = dict(rows)
    assert results["forecast (Predict5)"] == {"n": 400 - 30 - h, "hit": 1.0,
                                              "corr": pytest.approx(1.0)}
    assert results["score (Classify5)"]["hit"] == 1.0
    assert results["naive: always up"]["hit"] == np.mean(ahead[30:] > 0)
    # the same forecasts one day late are no longer perfect
    late = np.concatenate([[np.nan], oracle[:-1]])
    _, rows = demo.evaluation(close, late, np.sign(late), h)
    assert dict(rows)["forecast (Predict5)"]["corr"] < 0.9


def test_demo_prints_the_evaluation_and_writes_the_chart(tmp_path):
    result = subprocess.run([sys.executable, str(DEMO), "--out", str(tmp_path)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    for name in ("forecast (Predict5)", "score (Classify5)", "naive: always up",
                 "naive: sign of the last 5-day return"):
        assert re.search(re.escape(name) + r"\s+\d+\.\d%", out), name
    n = int(re.search(r"on the (\d+) days with a forecast", out).group(1))
    assert 1500 < n < 1860
    chart = Path(re.search(r"^Chart: (.+)$", out, re.M).group(1))
    assert chart == tmp_path / "dax_forecast.png"
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and chart.stat().st_size > 50_000
    for rule in ("predict", "classify"):
        assert (tmp_path / f"dax_{rule}.csv").stat().st_size > 0
