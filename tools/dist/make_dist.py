#!/usr/bin/env python3
"""Writes the release files of this checkout to dist/ (make dist).

  tessary-V.tar.gz                   the source: the files git tracks, as in the work tree
  tessary-V-linux-x86_64.tar.gz      lib/, include/, lib/cmake/Tessary, lib/pkgconfig,
  tessary-V-linux-aarch64.tar.gz       README.md and LICENSE, under a relocatable prefix
  tessary-V-windows-x64.zip          Tessary.dll, tessary.h, tessary.def, libTessary.dll.a,
  tessary-V-windows-x86.zip            Tessary.lib (Visual C++), README.md and LICENSE
  tessary-V-py3-none-PLATFORM.whl    the Python package with the platform's library inside
  SHA256SUMS

Nothing is compiled here: the libraries come from the builds the Makefile has
made, build/ (Linux x86-64, GCC) and build-platforms/{aarch64,mingw64,mingw32}
(tests/platform/run.sh). Every file is the same, byte for byte, from any
checkout of the same tree at any time: timestamps are the commit's
(SOURCE_DATE_EPOCH), members are sorted, owners are root and modes 0644 or
0755, gzip records no name or time, and the builds embed no path.

  make_dist.py [--build build] [--platforms build-platforms] [--out dist]
               [--only linux-x86_64 windows-x64 ...]
"""

from __future__ import annotations

import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Each binary release: where its library is built, and its wheel's platform
# tag. The Linux library needs nothing from the system (no NEEDED entry, no
# undefined symbol: tests/platform/check_self_contained.cmake), so it loads
# with any glibc; manylinux2014 (glibc 2.17) is the oldest policy that covers
# both x86_64 and aarch64, and the tag carries its PEP 600 name and its legacy
# alias so that every pip since 19.3 accepts it.
PLATFORMS = {
    "linux-x86_64": dict(build="native", wheel="manylinux_2_17_x86_64.manylinux2014_x86_64"),
    "linux-aarch64": dict(build="aarch64", wheel="manylinux_2_17_aarch64.manylinux2014_aarch64"),
    "windows-x64": dict(build="mingw64", wheel="win_amd64", machine="i386:x86-64"),
    "windows-x86": dict(build="mingw32", wheel="win32", machine="i386"),
}


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(Tessary VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", text, re.M)
    if not found:
        sys.exit("make_dist: no project(Tessary VERSION x.y.z) in CMakeLists.txt")
    return found.group(1)


def git(*args: str) -> str:
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout


def source_date_epoch() -> int:
    given = os.environ.get("SOURCE_DATE_EPOCH")
    return int(given) if given else int(git("log", "-1", "--format=%ct", "HEAD"))


def tracked_files() -> list[tuple[str, int]]:
    """(path, git mode) of every tracked file present in the work tree."""
    entries = []
    for record in git("ls-files", "-s", "-z").split("\0"):
        if not record:
            continue
        info, path = record.split("\t", 1)
        mode = int(info.split()[0], 8)
        if os.path.lexists(ROOT / path):
            entries.append((path, mode))
    return sorted(entries)


def configured_version(build: Path) -> str | None:
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        return None
    found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read_text(), re.M)
    return found.group(1) if found else None


# --- deterministic archives ---------------------------------------------------

class Member:
    """One archive member: a directory, a file (with its bytes) or a symlink."""

    def __init__(self, name: str, kind: str, data: bytes = b"", executable: bool = False,
                 target: str = ""):
        self.name, self.kind, self.data, self.target = name, kind, data, target
        self.mode = 0o755 if kind == "dir" or executable else 0o644


def members_of(directory: Path, prefix: str) -> list[Member]:
    """The tree under directory as members named prefix/..., directories included."""
    found = [Member(prefix, "dir")]
    for path in sorted(directory.rglob("*")):
        name = f"{prefix}/{path.relative_to(directory).as_posix()}"
        if path.is_symlink():
            found.append(Member(name, "link", target=os.readlink(path)))
        elif path.is_dir():
            found.append(Member(name, "dir"))
        else:
            found.append(Member(name, "file", path.read_bytes(),
                                executable=bool(path.stat().st_mode & 0o111)))
    return found


def write_tar_gz(path: Path, members: list[Member], epoch: int) -> None:
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for m in sorted(members, key=lambda m: m.name):
            info = tarfile.TarInfo(m.name)
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            if m.kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif m.kind == "link":
                info.type, info.mode, info.linkname = tarfile.SYMTYPE, 0o777, m.target
                tar.addfile(info)
            else:
                info.size, info.mode = len(m.data), m.mode
                tar.addfile(info, io.BytesIO(m.data))
    with open(path, "wb") as out, gzip.GzipFile(filename="", mode="wb", fileobj=out,
                                                compresslevel=9, mtime=0) as packed:
        packed.write(raw.getvalue())


def write_zip(path: Path, members: list[Member], epoch: int) -> None:
    stamp = time.gmtime(epoch)[:6]
    stamp = stamp[:5] + (stamp[5] // 2 * 2,)  # a zip keeps even seconds
    with zipfile.ZipFile(path, "w") as archive:
        for m in sorted(members, key=lambda m: m.name):
            if m.kind == "link":
                raise ValueError(f"{m.name}: no symbolic links in a zip")
            directory = m.kind == "dir"
            info = zipfile.ZipInfo(m.name + "/" if directory else m.name, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below count
            kind = stat.S_IFDIR if directory else stat.S_IFREG
            info.external_attr = ((kind | m.mode) << 16) | (0x10 if directory else 0)
            info.compress_type = zipfile.ZIP_STORED if directory else zipfile.ZIP_DEFLATED
            archive.writestr(info, m.data, compresslevel=9)


# --- the release files ----------------------------------------------------------

def run(command: list, **kwargs) -> None:
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"make_dist: {' '.join(map(str, command))} failed:\n{done.stdout}{done.stderr}")


def source_tarball(out: Path, name: str, epoch: int) -> None:
    members, directories = [], set()
    for path, mode in tracked_files():
        parts = path.split("/")
        for depth in range(1, len(parts)):
            directories.add("/".join(parts[:depth]))
        full = ROOT / path
        if stat.S_ISLNK(mode):
            members.append(Member(f"{name}/{path}", "link", target=os.readlink(full)))
        else:
            members.append(Member(f"{name}/{path}", "file", full.read_bytes(),
                                  executable=bool(mode & 0o111)))
    members += [Member(name, "dir")] + [Member(f"{name}/{d}", "dir") for d in directories]
    write_tar_gz(out / f"{name}.tar.gz", members, epoch)


def install(build: Path, prefix: Path) -> None:
    run(["cmake", "--install", build, "--prefix", prefix])


def linux_archive(out: Path, work: Path, build: Path, name: str, epoch: int) -> Path:
    stage = work / name
    install(build, stage)
    for doc in ("README.md", "LICENSE"):
        shutil.copyfile(ROOT / doc, stage / doc)
    write_tar_gz(out / f"{name}.tar.gz", members_of(stage, name), epoch)
    return next(p for p in (stage / "lib").glob("libtessary.so.*.*.*") if not p.is_symlink())


def windows_archive(out: Path, work: Path, build: Path, name: str, machine: str,
                    epoch: int) -> Path:
    prefix, stage = work / f"{name}-install", work / name
    install(build, prefix)
    stage.mkdir()
    for source in (prefix / "bin" / "Tessary.dll", prefix / "lib" / "libTessary.dll.a",
                   prefix / "include" / "tessary.h", build / "tessary.def",
                   ROOT / "README.md", ROOT / "LICENSE"):
        shutil.copyfile(source, stage / source.name)
    # The import library of Visual C++, from the module definition.
    run(["llvm-dlltool", "-m", machine, "-d", stage / "tessary.def", "-l", stage / "Tessary.lib"])
    write_zip(out / f"{name}.zip", members_of(stage, name), epoch)
    return stage / "Tessary.dll"


def wheel(out: Path, work: Path, library: Path, platform_tag: str, epoch: int) -> None:
    # A fresh copy of the package's tracked files each time: pip builds in
    # place and would keep the previous platform's library.
    stage = work / f"python-{platform_tag}"
    for path, _ in tracked_files():
        if path.startswith("python/") and not path.startswith("python/tests/"):
            target = stage / path[len("python/"):]
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / path, target)  # follows python/LICENSE to the license
    wheels = work / f"wheels-{platform_tag}"
    env = dict(os.environ, TESSARY_LIBRARY=str(library), TESSARY_WHEEL_PLATFORM=platform_tag,
               SOURCE_DATE_EPOCH=str(epoch), PYTHONDONTWRITEBYTECODE="1")
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
         "--disable-pip-version-check", "-q", "-w", wheels, stage], env=env)
    (made,) = wheels.glob("*.whl")
    shutil.copyfile(made, out / made.name)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--platforms", type=Path, default=ROOT / "build-platforms")
    parser.add_argument("--out", type=Path, default=ROOT / "dist")
    parser.add_argument("--only", nargs="+", choices=sorted(PLATFORMS), default=list(PLATFORMS),
                        help="only these binary releases (the source is always written)")
    args = parser.parse_args()
    os.umask(0o022)  # the files pip writes into the wheels keep this mode

    version = project_version()
    epoch = source_date_epoch()
    if git("status", "--porcelain", "--untracked-files=no").strip():
        print("make_dist: warning: the work tree has uncommitted changes; these files are "
              "not the release of any commit", file=sys.stderr)
    builds = {"native": args.build.resolve()}
    builds.update({p: (args.platforms / p).resolve() for p in ("aarch64", "mingw64", "mingw32")})
    for release in args.only:
        build = builds[PLATFORMS[release]["build"]]
        if configured_version(build) != version:
            sys.exit(f"make_dist: {build} is not a build of version {version}; "
                     "run make dist, which builds it")

    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        if old.is_file() and (old.name.startswith("tessary-") or old.name == "SHA256SUMS"):
            old.unlink()
    with tempfile.TemporaryDirectory(prefix="tessary-dist-") as scratch:
        work = Path(scratch)
        source_tarball(out, f"tessary-{version}", epoch)
        for release in args.only:
            target, name = PLATFORMS[release], f"tessary-{version}-{release}"
            build = builds[target["build"]]
            if release.startswith("linux"):
                library = linux_archive(out, work, build, name, epoch)
            else:
                library = windows_archive(out, work, build, name, target["machine"], epoch)
            wheel(out, work, library, target["wheel"], epoch)

    files = sorted(p for p in out.iterdir() if p.name.startswith("tessary-"))
    sums = "".join(f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n" for p in files)
    (out / "SHA256SUMS").write_text(sums)
    for p in files:
        print(f"{p.stat().st_size:>10}  {out / p.name}")
    print(f"{'':>10}  {out / 'SHA256SUMS'} ({len(files)} files, SOURCE_DATE_EPOCH={epoch})")


if __name__ == "__main__":
    main()
