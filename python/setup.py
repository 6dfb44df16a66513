"""Copies the built shared library into the package when it is built.

The library is taken from TESSARY_LIBRARY if set, else from the repository's
build/ directory (run `make build` first). The wheel is then specific to this
platform.
"""

import os
import shutil
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def library_name():
    if sys.platform.startswith("win") or sys.platform == "cygwin":
        return "Tessary.dll"
    return "libtessary.dylib" if sys.platform == "darwin" else "libtessary.so"


def built_library():
    name = library_name()
    given = os.environ.get("TESSARY_LIBRARY")
    path = Path(given) if given else HERE.parent / "build" / name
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
        target = Path(self.build_lib) / "tessary" / library_name()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built_library(), target)  # follows the .so -> .so.N links
        os.chmod(target, 0o755)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
