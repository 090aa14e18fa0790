#!/usr/bin/env python3
"""Benchmarks the installer's unpacking: `extract` of the shipped payload (the
bytes linked into whisper-setup) against `tar -xzf` of the same bytes, each
into an empty folder, alternating in the same run; then the installer's size
against the payload's parts.

usage: python3 tools/bench/installer.py [BUILD-FOLDER] [ROUNDS]
"""
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from timing import report, take_turns, timed

ROOT = Path(__file__).resolve().parents[2]


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    installer = build / "installer"
    payload = installer / "payload-shipped.tar.gz"
    extractor = installer / "bench_extract"
    manifest = installer / "payload-shipped.manifest"

    with tempfile.TemporaryDirectory() as scratch:
        def into_empty_folder(command):
            """Times the command writing into a new empty folder, removed after."""
            def run():
                folder = Path(scratch, "out")
                folder.mkdir()
                try:
                    return timed(command(folder))
                finally:
                    shutil.rmtree(folder)
            return run

        # The first round only warms the caches.
        ours, tars = take_turns([into_empty_folder(lambda folder: [str(extractor), str(folder)]),
                                 into_empty_folder(lambda folder: ["tar", "-xzf", str(payload), "-C", str(folder)])],
                                rounds)

    ours_ms, tar_ms = statistics.median(ours) * 1000, statistics.median(tars) * 1000
    print(f"unpacking the shipped payload, median of {rounds} runs each:")
    print(f"  extract      {ours_ms:8.1f} ms")
    print(f"  tar -xzf     {tar_ms:8.1f} ms")
    report("unpacking the shipped payload", f"{ours_ms:.1f} ms", f"{tar_ms:.1f} ms tar -xzf", ours_ms / tar_ms, "<= 1.1")

    print("sizes:")
    parts = 0
    for line in manifest.read_text().splitlines():
        name, _, source = line.split("\t")
        if source:
            size = os.path.getsize(source)
            parts += size
            print(f"  {name:34} {size:>12,} bytes")
    packed = payload.stat().st_size
    for program, variant in (("whisper-setup", "shipped"), ("whisper-setup-test", "test")):
        total = (installer / program).stat().st_size
        carried = (installer / f"payload-{variant}.tar.gz").stat().st_size
        print(f"  {program:34} {total:>12,} bytes: payload {carried:,} + program {total - carried:,}")
    print(f"  payload: {parts:,} bytes of files packed into {packed:,} ({packed / parts:.1%})")


if __name__ == "__main__":
    main()
