"""Copies the built shared library into the package when it is built.

The library is taken from TESSARY_LIBRARY if set, else from the repository's
build/ directory (run `make build` first). Inside the package it gets the name
the loader looks for on the library's own platform: Tessary.dll for a Windows
module, libtessary.so for a Linux one.

The wheel holds no Python extension, only a library loaded with ctypes, so it
fits any Python 3 on the library's platform: it is tagged py3-none-PLATFORM,
PLATFORM being this machine's or TESSARY_WHEEL_PLATFORM (the release builds
the wheels of every platform on one machine, see tools/dist).
"""

import os
import shutil
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building no wheel
    bdist_wheel = None

HERE = Path(__file__).resolve().parent


def library_name(path=None):
    """The library's file name in the package, by the given file or this platform."""
    if path is not None:
        name = path.name.lower()
        if name.endswith(".dll"):
            return "Tessary.dll"
        return "libtessary.dylib" if name.endswith(".dylib") else "libtessary.so"
    if sys.platform.startswith("win") or sys.platform == "cygwin":
        return "Tessary.dll"
    return "libtessary.dylib" if sys.platform == "darwin" else "libtessary.so"


def built_library():
    given = os.environ.get("TESSARY_LIBRARY")
    path = Path(given) if given else HERE.parent / "build" / library_name()
    if not path.is_file():
        raise SystemExit(
            f"the Tessary library is not at {path}: build it with `make build` in the "
            "repository, or set TESSARY_LIBRARY to its path"
        )
    return path


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        if self.dry_run:
            return
        library = built_library()
        target = Path(self.build_lib) / "tessary" / library_name(library)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(library, target)  # follows the .so -> .so.N links
        os.chmod(target, 0o755)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:

    class WheelForPlatform(bdist_wheel):
        def get_tag(self):
            platform = os.environ.get("TESSARY_WHEEL_PLATFORM") or super().get_tag()[2]
            return "py3", "none", platform

    commands["bdist_wheel"] = WheelForPlatform

setup(cmdclass=commands, distclass=BinaryDistribution)
