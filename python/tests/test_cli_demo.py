"""The demo: it runs, prints its evaluation and its sweep, and writes the charts."""

import re
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEMO = REPO / "demo" / "demo.py"


def test_demo_prints_the_evaluation_and_writes_the_chart(tmp_path):
    result = subprocess.run([sys.executable, str(DEMO), "--out", str(tmp_path)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    for name in ("forecast (Predict5)", "score (Classify5)", "naive: always up",
                 "naive: sign of the last 5-day return"):
        assert re.search(re.escape(name) + r"\s+\d+\.\d ± \d\.\d", out), name
    n = int(re.search(r"on the (\d+) days with a forecast", out).group(1))
    assert 1500 < n < 1860
    # the sweep: the chosen setting beside the baselines, out of sample with its error
    sweep = out.split("A small sweep")[1]
    assert re.search(r"chosen: window=\d+, horizon=5, scale=[\d.]+\s+9\s+\d+\.\d\s+"
                     r"\d+\.\d ± \d\.\d\s+\d+", sweep)
    for name in ("walk-forward (every 50 bars)", "always up", "last outcome"):
        assert re.search(re.escape(name) + r"\s+\d\s+(-|\d+\.\d)\s+\d+\.\d ± \d\.\d", sweep)
    charts = [Path(p) for p in re.findall(r"^Chart: (.+)$", out, re.M)]
    assert charts == [tmp_path / "dax_forecast.png", tmp_path / "dax_sweep.png"]
    for chart in charts:
        assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and chart.stat().st_size > 30_000
    for rule in ("predict", "classify"):
        assert (tmp_path / f"dax_{rule}.csv").stat().st_size > 0
