"""Where the package finds the shared library, and what it says when it cannot."""

import ctypes.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tessary

PACKAGE = Path(tessary.__file__).resolve().parent
REPO = PACKAGE.parents[1]
LIBRARY = Path(tessary.load_library()[1])

PROBE = """
import tessary
try:
    print("loaded", tessary.load_library()[1])
except tessary.LibraryNotFoundError as exc:
    print("error", exc)
"""


def probe(package_parent, **env):
    """Imports tessary from ``package_parent`` in a fresh interpreter."""
    clean = {k: v for k, v in os.environ.items()
             if k not in ("TESSARY_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    clean.update(env, PYTHONPATH=str(package_parent))
    done = subprocess.run([sys.executable, "-c", PROBE], env=clean, cwd=package_parent,
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


@pytest.fixture
def lone_package(tmp_path):
    """A copy of the package far from any build tree, without a library."""
    shutil.copytree(PACKAGE, tmp_path / "tessary",
                    ignore=shutil.ignore_patterns("__pycache__", "libtessary*", "Tessary.dll"))
    return tmp_path


def test_the_environment_variable_comes_first_and_alone(lone_package, tmp_path):
    inside = lone_package / "tessary" / "libtessary.so"
    shutil.copyfile(LIBRARY, inside)
    assert probe(lone_package, TESSARY_LIBRARY=str(LIBRARY)) == f"loaded {LIBRARY}"
    missing = tmp_path / "nowhere" / "libtessary.so"
    out = probe(lone_package, TESSARY_LIBRARY=str(missing))
    assert out.startswith("error") and f"TESSARY_LIBRARY={missing}" in out


def test_a_library_without_the_exports_is_refused(lone_package):
    libm = ctypes.util.find_library("m")
    out = probe(lone_package, TESSARY_LIBRARY=libm)
    assert out.startswith("error") and "lacks the exports Predict2" in out


def test_the_copy_inside_the_package_then_the_build_tree(lone_package):
    if ctypes.util.find_library("tessary"):
        pytest.skip("a Tessary library is installed on the system path")
    out = probe(lone_package)
    assert out.startswith("error cannot find the Tessary library")
    for where in ["copy inside the package", "build tree", "system library path",
                  str(lone_package / "tessary" / "libtessary.so")]:
        assert where in out

    inside = lone_package / "tessary" / "libtessary.so"
    shutil.copyfile(LIBRARY, inside)
    assert probe(lone_package) == f"loaded {inside}"


def test_the_source_tree_finds_the_build_tree():
    built = REPO / "build" / "libtessary.so"
    if not built.exists() or (PACKAGE / "libtessary.so").exists():
        pytest.skip("no library in build/, or a copy inside the source package")
    assert probe(PACKAGE.parent) == f"loaded {built}"
