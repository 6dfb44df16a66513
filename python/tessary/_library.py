"""Finding and loading the Tessary shared library, and declaring its exports."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

from .exports import EXPORTS

__all__ = ["LibraryNotFoundError", "library_file_name", "load_library"]

_ENV = "TESSARY_LIBRARY"
_PACKAGE_DIR = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """The Tessary shared library could not be found or loaded."""


def library_file_name(platform: str | None = None) -> str:
    """File name of the shared library on ``platform`` (default: this one)."""
    platform = sys.platform if platform is None else platform
    if platform.startswith("win") or platform == "cygwin":
        return "Tessary.dll"
    if platform == "darwin":
        return "libtessary.dylib"
    return "libtessary.so"


def _candidates():
    """The places looked at, in order, as (description, path or name)."""
    name = library_file_name()
    yield "copy inside the package", str(_PACKAGE_DIR / name)
    # python/tessary -> repository root -> build/
    yield "build tree", str(_PACKAGE_DIR.parent.parent / "build" / name)
    # Searching the system runs helper programs, so only when it comes to that.
    found = ctypes.util.find_library("tessary") or ctypes.util.find_library("Tessary")
    yield "system library path", found or name


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    i32, ptr, dbl = ctypes.c_int32, ctypes.c_void_p, ctypes.c_double
    for export in EXPORTS.values():
        fn = getattr(lib, export.name)
        m = export.inputs
        fn.argtypes = ([i32, i32, i32, ptr, ptr] + [ptr] * m + [dbl] * m
                       + ([i32] if export.lagged else []))
        fn.restype = None
    return lib


def _open(path: str) -> ctypes.CDLL:
    lib = ctypes.CDLL(path)
    missing = [e for e in EXPORTS if not hasattr(lib, e)]
    if missing:
        raise OSError(f"{path} lacks the exports {', '.join(missing)}")
    return _declare(lib)


_lock = threading.Lock()
_loaded: tuple[ctypes.CDLL, str] | None = None


def load_library() -> tuple[ctypes.CDLL, str]:
    """Load the library once and return it with the path it came from.

    Looks at the path in the environment variable ``TESSARY_LIBRARY`` if it is
    set (and nowhere else then), otherwise at the copy installed inside the
    package, the repository's ``build/`` directory and the system's library
    path, in that order.

    Raises
    ------
    LibraryNotFoundError
        Naming every place looked at and why each failed.
    """
    global _loaded
    if _loaded is not None:
        return _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        override = os.environ.get(_ENV)
        if override:
            try:
                _loaded = (_open(override), override)
            except OSError as exc:
                raise LibraryNotFoundError(
                    f"cannot load the Tessary library from {_ENV}={override}: {exc}"
                ) from None
            return _loaded
        tried = []
        for where, path in _candidates():
            if os.sep in path and not os.path.exists(path):
                tried.append(f"  {where}: {path} (no such file)")
                continue
            try:
                _loaded = (_open(path), path)
                return _loaded
            except OSError as exc:
                tried.append(f"  {where}: {path} ({exc})")
        raise LibraryNotFoundError(
            "cannot find the Tessary library; looked at:\n"
            + "\n".join(tried)
            + f"\nSet {_ENV} to the library's path, build it with `make build`, "
            "or install the package with the library copied in."
        )
