"""pip installs the package, library included, into a fresh virtual environment."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np

import tessary
from conftest import bits

SOURCE = Path(tessary.__file__).resolve().parents[1]

USE = """
import sys, numpy as np, tessary
rng = np.random.default_rng(4)
y, x = rng.normal(0, 0.01, (2, 300))
out = tessary.classify(y, x, scales=[100.0], window=50, horizon=1, lag=2)
print(tessary.__file__)
print(tessary.load_library()[1])
print(out.tobytes().hex())
"""


def test_pip_installs_offline_into_a_venv_and_it_runs_outside_the_source(tmp_path):
    # Build from a copy, so nothing is written into the source tree.
    src = tmp_path / "src"
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__", "tests", "libtessary*"))
    venv = tmp_path / "venv"
    run = dict(check=True, capture_output=True, text=True, timeout=300)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], **run)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH",)}
    env["TESSARY_LIBRARY"] = tessary.load_library()[1]  # what the build copies in
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                    "--disable-pip-version-check", "-q", str(src)], env=env, **run)

    env.pop("TESSARY_LIBRARY")
    away = tmp_path / "elsewhere"
    away.mkdir()
    done = subprocess.run([str(venv / "bin" / "python"), "-c", USE], cwd=away, env=env, **run)
    module, library, hexed = done.stdout.split()
    site = venv / "lib"
    assert Path(module).is_relative_to(site), module
    assert Path(library).parent == Path(module).parent, library
    assert (venv / "bin" / "tessary").exists()

    rng = np.random.default_rng(4)
    y, x = rng.normal(0, 0.01, (2, 300))
    want = tessary.classify(y, x, scales=[100.0], window=50, horizon=1, lag=2)
    got = np.frombuffer(bytes.fromhex(hexed), dtype=np.float64)
    np.testing.assert_array_equal(bits(got), bits(want))
