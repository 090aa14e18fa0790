#!/usr/bin/env python3
"""Benchmarks the Windows installer under Wine: `extract` of the shipped
Windows payload (the bytes linked into whisper-setup.exe, through
bench_extract.exe) against the cross-built tar.exe (libarchive's bsdtar, the
program Windows ships as System32\\tar.exe) unpacking the same bytes, each
into an empty folder, alternating in the same run; then the installer's size
against the sum of its parts, each compressed on its own.

Run by tools/windows/bench-installer.sh, which makes the Wine prefix.
usage: installer_wine.py BUILD-FOLDER TAR-EXE [ROUNDS]
"""
import gzip
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from timing import report, take_turns, timed


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    installer = Path(sys.argv[1]) / "installer"
    tar = Path(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    payload = installer / "payload-shipped.tar.gz"
    extractor = installer / "bench_extract.exe"
    manifest = installer / "payload-shipped.manifest"

    with tempfile.TemporaryDirectory() as scratch:
        outputs = {}

        def into_empty_folder(name, command):
            """Times the command writing into a new empty folder, kept until
            the other side's output is compared with it."""
            def run():
                folder = Path(scratch, name)
                subprocess.run(["rm", "-rf", str(folder)], check=True)
                folder.mkdir()
                seconds = timed(command(folder), stdin=subprocess.DEVNULL)
                outputs[name] = folder
                return seconds
            return run

        # The first round only warms the caches.
        ours, tars = take_turns([
            into_empty_folder("extract", lambda folder: ["wine", str(extractor), windows_path(folder)]),
            into_empty_folder("tar", lambda folder: ["wine", str(tar), "-x", "-z", "-f", windows_path(payload),
                                                     "-C", windows_path(folder)])], rounds)
        same = subprocess.run(["diff", "-r", str(outputs["extract"]), str(outputs["tar"])], capture_output=True)
        if same.returncode != 0:
            sys.exit("extract and tar.exe unpacked different files:\n" + same.stdout.decode())

    ours_ms, tar_ms = statistics.median(ours) * 1000, statistics.median(tars) * 1000
    print(f"unpacking the shipped Windows payload under Wine, median of {rounds} runs each:")
    print(f"  extract (bench_extract.exe)  {ours_ms:8.1f} ms")
    print(f"  tar.exe -x -z                {tar_ms:8.1f} ms")
    report("unpacking the shipped Windows payload under Wine", f"{ours_ms:.1f} ms", f"{tar_ms:.1f} ms tar.exe",
           ours_ms / tar_ms, "<= 1.1")

    print("sizes:")
    parts_compressed = 0
    parts = 0
    for line in manifest.read_text().splitlines():
        name, _, source = line.split("\t")
        if not source:
            continue
        data = Path(source).read_bytes()
        packed = len(gzip.compress(data, compresslevel=9, mtime=0))
        parts += len(data)
        parts_compressed += packed
        print(f"  {name:36} {len(data):>12,} bytes, {packed:>12,} compressed alone")
    carried = payload.stat().st_size
    print(f"  payload: {parts:,} bytes of files in one gzip member of {carried:,} bytes ({carried / parts:.1%})")
    for program, variant in (("whisper-setup.exe", "shipped"), ("whisper-setup-test.exe", "test")):
        total = (installer / program).stat().st_size
        carried = (installer / f"payload-{variant}.tar.gz").stat().st_size
        print(f"  {program:36} {total:>12,} bytes: payload {carried:,} + program {total - carried:,}")
    total = (installer / "whisper-setup.exe").stat().st_size
    program = total - payload.stat().st_size
    print(f"  whisper-setup.exe against its parts compressed one by one plus the program: "
          f"{total:,} / {parts_compressed + program:,} = {total / (parts_compressed + program):.3f}")
    report("whisper-setup.exe against its parts compressed one by one", f"{total:,} B",
           f"{parts_compressed + program:,} B", total / (parts_compressed + program), "-")


if __name__ == "__main__":
    main()
