"""An output file that appears under its name only when complete, and nothing otherwise.

On Linux the file is created unnamed in the target directory (``O_TMPFILE``)
and linked in under its name once written: until then it has no name, so no
signal, not even SIGKILL, can leave a partial file behind. Elsewhere (or on a
file system without unnamed files) a hidden temporary file is created beside
the target when writing starts, renamed over it at the end, and removed if
anything stops the run first, SIGTERM and SIGINT included (SIGKILL cannot be
caught there).
"""

from __future__ import annotations

import errno
import os
import tempfile

from .errors import InputError

__all__ = ["AtomicOutput"]

# O_TMPFILE is refused by file systems without unnamed files (EOPNOTSUPP) and,
# by kernels before 3.11, taken for a directory open (EISDIR).
_NO_TMPFILE = {errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL}


class AtomicOutput:
    """The output file at ``path``: ``open()`` it, write, then ``commit()`` or ``discard()``."""

    def __init__(self, path: str):
        self.path = path
        self.directory = os.path.dirname(os.path.abspath(path))
        self._file = None
        self._unnamed = None  # the O_TMPFILE descriptor
        self._tmp = None  # the named temporary file, elsewhere
        if hasattr(os, "O_TMPFILE"):
            try:
                fd = os.open(self.directory, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
            except OSError as e:
                if e.errno not in _NO_TMPFILE:
                    raise self._error(e) from None
            else:
                if os.path.exists(self._proc_path(fd)):
                    self._unnamed = fd
                else:  # no /proc to link it from
                    os.close(fd)
        if self._unnamed is None and not os.access(self.directory, os.W_OK | os.X_OK):
            raise self._error(OSError(errno.EACCES, os.strerror(errno.EACCES)))

    @staticmethod
    def _proc_path(fd: int) -> str:
        return f"/proc/self/fd/{fd}"

    def _error(self, e: OSError) -> InputError:
        return InputError(f"cannot write {self.path!r}: {e.strerror or e}")

    def open(self):
        """The binary file to write the output to."""
        if self._file is None:
            try:
                if self._unnamed is not None:
                    self._file = os.fdopen(self._unnamed, "wb", closefd=False)
                else:
                    fd, self._tmp = tempfile.mkstemp(dir=self.directory, suffix=".tmp",
                                                     prefix=f".{os.path.basename(self.path)}.")
                    self._file = os.fdopen(fd, "wb")
                    umask = os.umask(0)
                    os.umask(umask)
                    os.chmod(self._tmp, 0o666 & ~umask)
            except OSError as e:
                self.discard()
                raise self._error(e) from None
        return self._file

    def commit(self) -> None:
        """Put the written file in place under its name."""
        try:
            self.open().flush()
            if self._unnamed is not None:
                self._link()
            else:
                self._file.close()
                os.replace(self._tmp, self.path)
                self._tmp = None
        except OSError as e:
            self.discard()
            raise self._error(e) from None
        self.discard()

    def _link(self) -> None:
        # linkat(..., AT_SYMLINK_FOLLOW) links the file /proc's entry stands
        # for; Python calls linkat, not link, only when given a directory fd.
        source = self._proc_path(self._unnamed)
        directory = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            name = os.path.basename(self.path)
            try:  # where no file has the name, linking is the atomic step
                os.link(source, name, dst_dir_fd=directory, follow_symlinks=True)
                return
            except FileExistsError:
                pass
            # Replacing a file takes a name first: a hidden one for the moment
            # between the link and the rename.
            while True:
                hidden = f".{name}.{os.urandom(6).hex()}.tmp"
                self._tmp = os.path.join(self.directory, hidden)  # for discard(), from now on
                try:
                    os.link(source, hidden, dst_dir_fd=directory, follow_symlinks=True)
                    break
                except FileExistsError:
                    self._tmp = None
            os.replace(self._tmp, self.path)
            self._tmp = None
        finally:
            os.close(directory)

    def discard(self) -> None:
        """Close and forget whatever was written; the target is left as it was."""
        if self._file is not None:
            self._file.close()
            self._file = None
        if self._unnamed is not None:
            os.close(self._unnamed)
            self._unnamed = None
        if self._tmp is not None:
            try:
                os.unlink(self._tmp)
            except FileNotFoundError:
                pass
            self._tmp = None
