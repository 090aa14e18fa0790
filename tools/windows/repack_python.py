"""Turns the Windows CPython of the Maven jar (org.bytedeco:cpython, classifier
windows-x86_64) into the runtime archive the Windows host unpacks: one folder
"python" holding python.exe, pythonw.exe, python311.dll, python3.dll, the
VC++ runtime DLLs, DLLs/ (extension modules and their DLLs), Lib/ (the standard
library without its tests, IDLE and Tk, and site-packages with pip and
setuptools), include/ and libs/.

The jar has no python3.dll, the stable-ABI DLL that abi3 extensions (protobuf's)
import. "exports" writes a module-definition file that forwards each export of
libs/python3.lib to python311.dll; the caller links it with mingw.

The archive is reproducible: sorted names, one fixed time (the jar's newest
entry), root as owner, fixed modes, and a gzip header without name or time.

Usage: repack_python.py exports JAR DEF
       repack_python.py pack JAR PYTHON3_DLL ARCHIVE
"""
import calendar
import gzip
import io
import struct
import sys
import tarfile
import zipfile

JAR_ROOT = "org/bytedeco/cpython/windows-x86_64/"
VERSION_DLL = "python311"

# Top-level files of the jar that the runtime keeps, and where.
TOP_FILES = {"python.exe": "python.exe", "python311.dll": "python311.dll", "bin/pythonw.exe": "pythonw.exe"}
# The jar's lib/ holds the standard library, the extension modules and their
# DLLs, and pip and setuptools unpacked beside the library.
DROPPED_LIB_FOLDERS = {"test", "idlelib", "tkinter", "turtledemo"}
DROPPED_LIB_FILES = {"_tkinter.pyd", "tcl86t.dll", "tk86t.dll", "pyshellext.dll"}
BESIDE_PYTHON_EXE = {"vcruntime140.dll", "vcruntime140_1.dll"}
SITE_PACKAGES = ("pip", "setuptools", "pkg_resources", "_distutils_hack", "distutils-precedence.pth")


def read_jar(path):
    with zipfile.ZipFile(path) as jar:
        entries = {}
        newest = 0
        for info in jar.infolist():
            if not info.filename.startswith(JAR_ROOT) or info.is_dir():
                continue
            entries[info.filename[len(JAR_ROOT):]] = jar.read(info)
            newest = max(newest, calendar.timegm(info.date_time + (0, 0, 0)))
    return entries, newest


def in_site_packages(name):
    first = name.split("/", 1)[0]
    return first in SITE_PACKAGES or any(first.startswith(package + "-") and first.endswith(".dist-info")
                                         for package in SITE_PACKAGES)


def layout(entries):
    """Maps the jar's file names to the runtime's, leaving out what it drops."""
    placed = {}
    for name, data in entries.items():
        if name in TOP_FILES:
            placed[TOP_FILES[name]] = data
        elif name.startswith(("include/", "libs/")):
            placed[name] = data
        elif name.startswith("lib/"):
            rest = name[len("lib/"):]
            if rest.split("/", 1)[0] in DROPPED_LIB_FOLDERS or "/__pycache__/" in "/" + rest:
                continue
            if "/" not in rest and rest in DROPPED_LIB_FILES:
                continue
            if "/" not in rest and rest in BESIDE_PYTHON_EXE:
                placed[rest] = data
            elif "/" not in rest and rest.endswith((".pyd", ".dll")):
                placed["DLLs/" + rest] = data
            elif in_site_packages(rest):
                placed["Lib/site-packages/" + rest] = data
            else:
                placed["Lib/" + rest] = data
    for needed in ("python.exe", "pythonw.exe", "python311.dll", "vcruntime140.dll", "Lib/os.py",
                   "Lib/site-packages/pip/__init__.py", "DLLs/_ctypes.pyd", "libs/python3.lib"):
        if needed not in placed:
            sys.exit("the jar holds no %s where this script expects it" % needed)
    return placed


def import_library_exports(data):
    """Lists (name, is_data) of the short import members of an import library."""
    if not data.startswith(b"!<arch>\n"):
        sys.exit("python3.lib is not an archive")
    exports = []
    offset = 8
    while offset + 60 <= len(data):
        size = int(data[offset + 48:offset + 58].decode("ascii").strip())
        member = data[offset + 60:offset + 60 + size]
        offset += 60 + size + (size & 1)
        if len(member) < 20:
            continue
        sig1, sig2, _, _, _, _, _, flags = struct.unpack_from("<HHHHIIHH", member)
        if sig1 != 0 or sig2 != 0xFFFF:
            continue
        symbol = member[20:member.index(b"\0", 20)].decode("ascii")
        kind, name_type = flags & 3, (flags >> 2) & 7
        if name_type == 0:
            sys.exit("python3.lib exports %s by ordinal only" % symbol)
        if name_type >= 2:
            symbol = symbol.lstrip("?@_")
            if name_type == 3:
                symbol = symbol.split("@", 1)[0]
        exports.append((symbol, kind == 1))
    if not exports:
        sys.exit("python3.lib lists no exports")
    return sorted(set(exports))


def write_exports(jar, out):
    entries, _ = read_jar(jar)
    exports = import_library_exports(entries["libs/python3.lib"])
    with open(out, "w", encoding="ascii") as stream:
        stream.write("LIBRARY python3.dll\nEXPORTS\n")
        for name, is_data in exports:
            stream.write("    %s = %s.%s%s\n" % (name, VERSION_DLL, name, " DATA" if is_data else ""))


def pack(jar, python3_dll, out):
    entries, mtime = read_jar(jar)
    placed = layout(entries)
    with open(python3_dll, "rb") as stream:
        placed["python3.dll"] = stream.read()
    folders = set()
    for name in placed:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]))
    members = [("python", None)] + sorted([("python/" + f, None) for f in folders] +
                                          [("python/" + n, d) for n, d in placed.items()])
    with open(out, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as zipped, \
            tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o755 if name.endswith((".exe", ".dll", ".pyd")) else 0o644
                archive.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "exports":
        write_exports(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__.split("Usage: ", 1)[1])
