#!/usr/bin/env python3
"""Writes the installer's payload: one gzip member holding a POSIX tar archive
of the files listed in a manifest, in the manifest's order.

The manifest has one entry a line, three fields separated by tabs: the name
in the archive, the stored mode in octal, and the file to take (empty for a
folder, whose name ends with "/"). The same inputs always give the same bytes:
owners, names of owners and times are fixed, every entry carries a pax header
with the time 0 and nothing else that varies, and the gzip header names no file
and no time.

usage: make_payload.py MANIFEST OUTPUT
"""
import gzip
import os
import sys
import tarfile
import tempfile


def read_manifest(path):
    entries = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: expected name, mode and source, separated by tabs")
            name, mode, source = fields
            if name.endswith("/") != (source == ""):
                sys.exit(f"{path}:{number}: a folder ends with / and has no source; a file has one")
            entries.append((name, int(mode, 8), source))
    return entries


def entry_info(name, mode, size):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE if name.endswith("/") else tarfile.REGTYPE
    info.mode = mode
    info.size = size
    info.mtime = 0
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    # A pax header before every entry, as a reader of the payload must expect
    # one; it holds the time alone.
    info.pax_headers = {"mtime": "0"}
    return info


def write_payload(entries, output):
    folder = os.path.dirname(os.path.abspath(output))
    handle, partial = tempfile.mkstemp(prefix=".payload-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed, \
                tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as archive:
            for name, mode, source in entries:
                if not source:
                    archive.addfile(entry_info(name, mode, 0))
                    continue
                with open(source, "rb") as data:
                    size = os.fstat(data.fileno()).st_size
                    archive.addfile(entry_info(name, mode, size), data)
        os.chmod(partial, 0o644)
        os.replace(partial, output)
    except BaseException:
        os.unlink(partial)
        raise


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    write_payload(read_manifest(sys.argv[1]), sys.argv[2])


if __name__ == "__main__":
    main()
