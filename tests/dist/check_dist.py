"""The release files in dist/, read back (make test-dist).

  check_dist.py DIST BUILD PLATFORMS

- dist/ holds exactly the nine files of the version and SHA256SUMS, whose
  sums are right;
- every archive and wheel holds exactly the files of the tables below, owned
  by root, with the commit's time and modes 0644/0755, and the license;
- the libraries inside are the ones the tests passed: the Linux x86-64 one is
  BUILD's (the main build's tests), the others match the SHA-256 that
  tests/platform/run.sh wrote after the golden outputs passed
  (PLATFORMS/<platform>.passed); a zip and its wheel carry the same DLL;
- the DLLs: machine, version resource, module name "Tessary.dll" and exactly
  the exports of src/exports/export_list.h with their ordinals;
- the Visual C++ import libraries: one import by name of each export from
  Tessary.dll, nothing else;
- the wheels: tag, metadata, RECORD, and the library under the name the
  package's loader looks for on the wheel's platform;
- no library holds a path of the checkout or the builds.
"""

import base64
import csv
import hashlib
import io
import re
import struct
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
from tessary._library import library_file_name  # noqa: E402  (the loader's own rule)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def export_list():
    """(ordinal, name) of every export, from the one list."""
    text = (ROOT / "src" / "exports" / "export_list.h").read_text()
    return [(int(o), n) for o, n in re.findall(r"X\((\d+), (\w+),", text)]


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(Tessary VERSION ([0-9.]+)", text, re.M).group(1)


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-s", "-z"], cwd=ROOT, check=True,
                         capture_output=True, text=True).stdout
    files = {}
    for record in filter(None, out.split("\0")):
        info, path = record.split("\t", 1)
        if (ROOT / path).exists() or (ROOT / path).is_symlink():
            files[path] = int(info.split()[0], 8)
    return files


def directories(paths):
    return {"/".join(p.split("/")[:d]) for p in paths for d in range(1, p.count("/") + 1)}


# --- archives -----------------------------------------------------------------

def read_tar(path, epoch):
    """{name: (kind, bytes or link target, mode)} and the checks of its metadata."""
    members = {}
    with tarfile.open(path, "r:gz") as tar:
        for info in tar.getmembers():
            check((info.uid, info.gid, info.uname, info.gname) == (0, 0, "root", "root"),
                  f"{path.name}: {info.name} is owned by {info.uname}/{info.gname}")
            check(info.mtime == epoch, f"{path.name}: {info.name} has time {info.mtime}")
            if info.isdir():
                members[info.name + "/"] = ("dir", b"", info.mode)
            elif info.issym():
                members[info.name] = ("link", info.linkname, info.mode)
            else:
                members[info.name] = ("file", tar.extractfile(info).read(), info.mode)
    raw = path.read_bytes()
    check(raw[4:8] == b"\0\0\0\0" and not raw[3] & 0x08,
          f"{path.name}: the gzip header records a time or a name")
    return members


def zip_time(epoch):
    """The commit's time as a zip records it: UTC, to the even second below."""
    stamp = time.gmtime(epoch)[:6]
    return stamp[:5] + (stamp[5] // 2 * 2,)


def read_zip(path, epoch):
    members = {}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            mode = (info.external_attr >> 16) & 0o7777
            check(info.date_time == zip_time(epoch),
                  f"{path.name}: {info.filename} has time {info.date_time}")
            kind = "dir" if info.filename.endswith("/") else "file"
            members[info.filename] = (kind, archive.read(info), mode)
    return members


def check_table(path, members, expected):
    """expected: {name: mode or (mode, link target)}; names of directories end with /."""
    got, want = set(members), set(expected)
    check(got == want, f"{path.name}: unexpected {sorted(got - want)}, missing {sorted(want - got)}")
    for name in got & want:
        kind, data, mode = members[name]
        wanted = expected[name]
        if isinstance(wanted, tuple):
            check(kind == "link" and data == wanted[1], f"{path.name}: {name} is not a link to "
                  f"{wanted[1]}")
        else:
            check(mode == wanted, f"{path.name}: {name} has mode {mode:o}, not {wanted:o}")


# --- the Windows modules and import libraries -----------------------------------

MACHINES = {"windows-x64": 0x8664, "windows-x86": 0x14C}


def check_module(label, data, machine, release_version):
    pe = pefile.PE(data=data)
    check(pe.FILE_HEADER.Machine == machine, f"{label}: machine {pe.FILE_HEADER.Machine:#x}")
    strings, fixed = {}, pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    major, minor, patch = map(int, release_version.split("."))
    copyright_line = next(line for line in (ROOT / "LICENSE").read_text().splitlines()
                          if line.startswith("Copyright"))
    want = {"FileVersion": release_version, "ProductVersion": release_version,
            "ProductName": "Tessary", "OriginalFilename": "Tessary.dll"}
    for key, value in want.items():
        check(strings.get(key) == value, f"{label}: {key} is {strings.get(key)!r}, not {value!r}")
    legal = strings.get("LegalCopyright", "")
    check(copyright_line in legal and "MIT License" in legal,
          f"{label}: LegalCopyright is {legal!r}")
    numbers = ((major << 16) | minor, patch << 16)
    check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) == numbers
          and (fixed.ProductVersionMS, fixed.ProductVersionLS) == numbers,
          f"{label}: the fixed file version is not {release_version}.0")
    exports = pe.DIRECTORY_ENTRY_EXPORT
    check(exports.name == b"Tessary.dll", f"{label}: module name {exports.name!r}")
    got = [(s.ordinal, s.name.decode() if s.name else None) for s in exports.symbols]
    check(got == export_list(), f"{label}: exports {got}")
    return strings


def short_imports(data):
    """The import members of a Visual C++ import library: (symbol, dll, type, name type, hint)."""
    check(data[:8] == b"!<arch>\n", "not an archive")
    found, at = [], 8
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58].decode().strip())
        body = data[at + 60:at + 60 + size]
        if body[:4] == b"\0\0\xff\xff":  # IMPORT_OBJECT_HEADER
            _, _, _, machine, _, length, hint, flags = struct.unpack("<HHHHIIHH", body[:20])
            symbol, dll = body[20:20 + length].split(b"\0")[:2]
            found.append((machine, symbol.decode(), dll.decode(), flags & 3, (flags >> 2) & 7, hint))
        at += 60 + size + (size & 1)
    return found


def check_import_library(label, data, machine):
    # Import by name (name type 1); on 32-bit x86 the C symbol's leading
    # underscore is dropped from the imported name (name type 2, NOPREFIX).
    x86 = machine == 0x14C
    want = sorted((machine, ("_" if x86 else "") + name, "Tessary.dll", 0, 2 if x86 else 1, ordinal)
                  for ordinal, name in export_list())
    got = sorted(short_imports(data))
    check(got == want, f"{label}: Tessary.lib imports {got}, expected {want}")


# --- wheels ---------------------------------------------------------------------

def check_wheel(path, members, platform_tag, library, release_version):
    info = f"tessary-{release_version}.dist-info"
    wheel = members[f"{info}/WHEEL"][1].decode()
    tags = sorted(line for line in wheel.splitlines() if line.startswith("Tag: "))
    want = sorted(f"Tag: py3-none-{tag}" for tag in platform_tag.split("."))
    check(tags == want and "\nRoot-Is-Purelib: false\n" in wheel,
          f"{path.name}: WHEEL is\n{wheel}")
    metadata = members[f"{info}/METADATA"][1].decode()
    for line in (f"Version: {release_version}", "License: MIT", "License-File: LICENSE"):
        check(f"\n{line}\n" in metadata, f"{path.name}: METADATA lacks {line!r}")
    records = list(csv.reader(io.StringIO(members[f"{info}/RECORD"][1].decode())))
    listed = {row[0] for row in records}
    check(listed == {n for n, m in members.items() if m[0] == "file"},
          f"{path.name}: RECORD lists {sorted(listed)}")
    for name, digest, size in records:
        if digest:
            data = members[name][1]
            actual = "sha256=" + base64.urlsafe_b64encode(
                hashlib.sha256(data).digest()).rstrip(b"=").decode()
            check(digest == actual and int(size) == len(data), f"{path.name}: RECORD of {name}")
    return members[f"tessary/{library}"][1]


def main():
    dist, build, platforms = (Path(a).resolve() for a in sys.argv[1:4])
    v = version()
    tracked = tracked_files()
    epoch = int(subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, check=True,
                               capture_output=True, text=True).stdout)
    license_text = (ROOT / "LICENSE").read_bytes()
    header = (ROOT / "include" / "tessary.h").read_bytes()
    passed = {}
    for marker in platforms.glob("*.passed"):
        for line in marker.read_text().splitlines():
            digest, name = line.split()
            passed[(marker.stem, name)] = digest

    wheel_tags = {"linux-x86_64": "manylinux_2_17_x86_64.manylinux2014_x86_64",
                  "linux-aarch64": "manylinux_2_17_aarch64.manylinux2014_aarch64",
                  "windows-x64": "win_amd64", "windows-x86": "win32"}
    names = {f"tessary-{v}.tar.gz", "SHA256SUMS"}
    names |= {f"tessary-{v}-{r}.tar.gz" for r in ("linux-x86_64", "linux-aarch64")}
    names |= {f"tessary-{v}-{r}.zip" for r in ("windows-x64", "windows-x86")}
    names |= {f"tessary-{v}-py3-none-{t}.whl" for t in wheel_tags.values()}
    with tarfile.open(dist / f"tessary-{v}.tar.gz") as tar:
        if tar.next().mtime != epoch:
            sys.exit(f"{dist} was not made from this commit: run make dist")
    check(re.search(rf"^## {re.escape(v)} ", (ROOT / "CHANGELOG.md").read_text(), re.M),
          f"CHANGELOG.md has no entry for {v}")
    present = {p.name for p in dist.iterdir()}
    check(present == names, f"dist/ holds {sorted(present)}, expected {sorted(names)}")
    sums = {}
    for line in (dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ")
        sums[name] = digest
    check(set(sums) == names - {"SHA256SUMS"}, f"SHA256SUMS lists {sorted(sums)}")
    for name, digest in sums.items():
        check((dist / name).is_file() and sha256((dist / name).read_bytes()) == digest,
              f"SHA256SUMS: {name} has another sum")

    # The source: the tracked files, nothing else.
    top = f"tessary-{v}"
    expected = {f"{top}/": 0o755}
    expected.update({f"{top}/{d}/": 0o755 for d in directories(tracked)})
    for path, mode in tracked.items():
        expected[f"{top}/{path}"] = ((0o777, (ROOT / path).readlink().as_posix())
                                     if mode == 0o120000 else mode & 0o777)
    source = dist / f"{top}.tar.gz"
    members = read_tar(source, epoch)
    check_table(source, members, expected)

    # The Linux archives.
    shipped = {}
    for release, build_name in (("linux-x86_64", None), ("linux-aarch64", "aarch64")):
        top = f"tessary-{v}-{release}"
        soname = f"libtessary.so.{v.split('.')[0]}"
        table = {f"{top}/{d}": 0o755 for d in ("", "include/", "lib/", "lib/cmake/",
                                                "lib/cmake/Tessary/", "lib/pkgconfig/")}
        table.update({f"{top}/{f}": 0o644 for f in (
            "README.md", "LICENSE", "include/tessary.h", "lib/pkgconfig/tessary.pc",
            "lib/cmake/Tessary/TessaryConfig.cmake", "lib/cmake/Tessary/TessaryConfigVersion.cmake",
            "lib/cmake/Tessary/TessaryTargets.cmake",
            "lib/cmake/Tessary/TessaryTargets-release.cmake")})
        table[f"{top}/lib/libtessary.so.{v}"] = 0o644  # as CMake installs it on Debian
        table[f"{top}/lib/{soname}"] = (0o777, f"libtessary.so.{v}")
        table[f"{top}/lib/libtessary.so"] = (0o777, soname)
        path = dist / f"{top}.tar.gz"
        members = read_tar(path, epoch)
        check_table(path, members, table)
        library = members.get(f"{top}/lib/libtessary.so.{v}", ("", b"", 0))[1]
        if build_name is None:
            tested = sha256((build / f"libtessary.so.{v}").read_bytes())
        else:
            tested = passed.get((build_name, f"libtessary.so.{v}"))
        check(sha256(library) == tested, f"{path.name}: the library is not the one the tests "
              f"passed ({build_name or build})")
        pc = members.get(f"{top}/lib/pkgconfig/tessary.pc", ("", b"", 0))[1].decode()
        check(f"\nVersion: {v}\n" in pc and "\nLicense: MIT\n" in pc, f"{path.name}: tessary.pc")
        config = members.get(f"{top}/lib/cmake/Tessary/TessaryConfig.cmake", ("", b"", 0))[1]
        check(b"MIT License" in config, f"{path.name}: TessaryConfig.cmake names no license")
        check(members.get(f"{top}/LICENSE", (0, b""))[1] == license_text
              and members.get(f"{top}/include/tessary.h", (0, b""))[1] == header,
              f"{path.name}: LICENSE or tessary.h differ from the tree's")
        shipped[release] = library

    # The Windows archives.
    for release, build_name in (("windows-x64", "mingw64"), ("windows-x86", "mingw32")):
        top = f"tessary-{v}-{release}"
        table = {f"{top}/": 0o755}
        table.update({f"{top}/{f}": 0o644 for f in ("Tessary.dll", "Tessary.lib",
                                                     "libTessary.dll.a", "tessary.def",
                                                     "tessary.h", "README.md", "LICENSE")})
        path = dist / f"{top}.zip"
        members = read_zip(path, epoch)
        check_table(path, members, table)
        module = members.get(f"{top}/Tessary.dll", ("", b"", 0))[1]
        check(sha256(module) == passed.get((build_name, "Tessary.dll")),
              f"{path.name}: Tessary.dll is not the module the Wine golden test passed")
        strings = check_module(f"{path.name}: Tessary.dll", module, MACHINES[release], v)
        check_import_library(path.name, members.get(f"{top}/Tessary.lib", ("", b"", 0))[1],
                             MACHINES[release])
        check(members.get(f"{top}/LICENSE", (0, b""))[1] == license_text
              and members.get(f"{top}/tessary.h", (0, b""))[1] == header,
              f"{path.name}: LICENSE or tessary.h differ from the tree's")
        print(f"{path.name}: Tessary.dll {strings.get('FileVersion')}, "
              f"{strings.get('LegalCopyright')!r}")
        shipped[release] = module

    # The wheels: the package's modules as tracked, the library, the metadata.
    modules = sorted(p for p in tracked if re.fullmatch(r"python/tessary/[^/]+\.py", p))
    for release, platform_tag in wheel_tags.items():
        library = library_file_name("win32" if release.startswith("windows") else "linux")
        info = f"tessary-{v}.dist-info"
        table = {f"tessary/{Path(m).name}": 0o644 for m in modules}
        table[f"tessary/{library}"] = 0o755
        table.update({f"{info}/{f}": 0o644 for f in ("LICENSE", "METADATA", "WHEEL",
                                                      "entry_points.txt", "top_level.txt")})
        path = dist / f"tessary-{v}-py3-none-{platform_tag}.whl"
        members = read_zip(path, epoch)
        record = members.pop(f"{info}/RECORD", None)
        check(record is not None, f"{path.name}: no RECORD")
        check_table(path, members, table)
        members[f"{info}/RECORD"] = record
        carried = check_wheel(path, members, platform_tag, library, v)
        check(carried == shipped[release], f"{path.name}: {library} differs from the one in "
              f"the {release} archive")
        check(members.get(f"{info}/LICENSE", (0, b""))[1] == license_text, f"{path.name}: LICENSE")

    # No path of this machine inside a binary (the builds map them away).
    paths = {str(p).encode() for p in (ROOT, build, platforms)} | {b"/tmp/"}
    for release, data in shipped.items():
        leaked = sorted(p.decode() for p in paths if p in data)
        check(not leaked, f"{release}: the library holds the paths {leaked}")

    for failure in failures:
        print("FAILED:", failure)
    for name in sorted(names):
        print(f"{(dist / name).stat().st_size:>10}  {name}")
    print(f"dist: {len(names)} files checked, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
