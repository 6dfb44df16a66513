"""An output file that appears under its name only when complete."""

from __future__ import annotations

import os
import tempfile

from .errors import InputError

__all__ = ["AtomicOutput"]


class AtomicOutput:
    """A file that appears under its name only when complete.

    Written to a hidden temporary file in the same directory and renamed over
    the target at the end; removed if anything fails before.
    """

    def __init__(self, path: str):
        self.path = path
        directory = os.path.dirname(os.path.abspath(path))
        try:
            fd, self.tmp = tempfile.mkstemp(
                dir=directory, prefix=f".{os.path.basename(path)}.", suffix=".tmp")
        except OSError as e:
            raise InputError(f"cannot write {path!r}: {e.strerror or e}") from None
        os.close(fd)

    def commit(self, text: str) -> None:
        try:
            with open(self.tmp, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.tmp, 0o666 & ~umask)
            os.replace(self.tmp, self.path)
        except OSError as e:
            raise InputError(f"cannot write {self.path!r}: {e.strerror or e}") from None

    def discard(self) -> None:
        try:
            os.unlink(self.tmp)
        except FileNotFoundError:
            pass
