"""The shipped programs against their ordinary counterparts, in the same run.

start-up:   the shipped host (static C++ runtime, libcurl, OpenSSL and
            utf8proc linked in) answering one "status" request, against the
            same host linked to the system's shared libraries.
conversion: the minimal converter turning a 10-minute WebM/Opus recording, as
            a browser records it, into 16 kHz WAV with the host's 23 converter
            arguments, against Debian's full ffmpeg with the same arguments.
sizes:      the shipped programs in bytes.

Runs alternate between the two sides; medians are reported.
Usage: shipped.py SHIPPED_HOST DYNAMIC_HOST
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
from shipped_programs import converter  # noqa: E402

DEBIAN_FFMPEG = "/usr/bin/ffmpeg"
STARTS = 200
CONVERSIONS = 3


def timed(command, stdin=None):
    started = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def status_round_trip(host: Path):
    body = json.dumps({"type": "status"}).encode()
    framed = struct.pack("<I", len(body)) + body
    started = time.perf_counter()
    done = subprocess.run([str(host)], input=framed, capture_output=True, check=True)
    elapsed = time.perf_counter() - started
    assert done.stdout, "no reply"
    return elapsed


def ten_minute_recording(folder: Path) -> Path:
    speech = folder / "speech.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "140", "-w", str(speech),
                    "Reading aloud every day helps learners of English to speak with confidence and ease."],
                   check=True)
    recording = folder / "ten-minutes.webm"
    subprocess.run([DEBIAN_FFMPEG, "-nostdin", "-v", "error", "-stream_loop", "-1", "-i", str(speech), "-t", "600",
                    "-ar", "48000", "-c:a", "libopus", "-b:a", "32k", "-f", "webm", "-live", "1", str(recording)],
                   check=True)
    return recording


def converter_arguments(source, target):
    return ["-nostdin", "-v", "error", "-protocol_whitelist", "file", "-i", str(source), "-map", "0:a:0",
            "-vn", "-sn", "-dn", "-t", "601", "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le",
            "-fflags", "+bitexact", str(target)]


def main(shipped: Path, dynamic: Path):
    with tempfile.TemporaryDirectory(prefix="bench-shipped-") as work:
        work = Path(work)
        hosts = {}
        for name, host in (("shipped", shipped), ("dynamic", dynamic)):
            bin_folder = work / name / "bin"
            bin_folder.mkdir(parents=True)
            shutil.copy(host, bin_folder / "murmelo")
            hosts[name] = bin_folder / "murmelo"
        starts = {name: [] for name in hosts}
        for name in hosts:  # once each first, so both are in the page cache
            status_round_trip(hosts[name])
        for _ in range(STARTS):
            for name, host in hosts.items():
                starts[name].append(status_round_trip(host))

        recording = ten_minute_recording(work)
        programs = {"minimal": str(converter()), "debian": DEBIAN_FFMPEG}
        conversions = {name: [] for name in programs}

        def conversion(name):
            # The converter never overwrites: each run writes a new file.
            target = work / f"{name}.wav"
            target.unlink(missing_ok=True)
            return timed([programs[name], *converter_arguments(recording, target)])

        for name in programs:
            conversion(name)
        for _ in range(CONVERSIONS):
            for name in programs:
                conversions[name].append(conversion(name))

    start_shipped, start_dynamic = (statistics.median(starts[n]) for n in ("shipped", "dynamic"))
    convert_minimal, convert_debian = (statistics.median(conversions[n]) for n in ("minimal", "debian"))
    print(f"host start-up, status round trip, median of {STARTS} (ms)")
    print(f"  shipped (static) host:      {1000 * start_shipped:8.2f}")
    print(f"  dynamically linked host:    {1000 * start_dynamic:8.2f}")
    print(f"  ratio shipped / dynamic:    {start_shipped / start_dynamic:8.2f}   (target at most 0.50)")
    print(f"converter, 10-minute WebM/Opus to 16 kHz WAV, median of {CONVERSIONS} (s)")
    print(f"  minimal ffmpeg 7.1.5:       {convert_minimal:8.2f}")
    print(f"  Debian's ffmpeg:            {convert_debian:8.2f}")
    print(f"  ratio minimal / Debian:     {convert_minimal / convert_debian:8.2f}   (target at most 1.10)")
    print("sizes of the shipped programs (bytes)")
    for name, path in (("murmelo (and phonetta)", shipped), ("ffmpeg", converter())):
        print(f"  {name:26}  {os.path.getsize(path):12,}")
    print(f"  {'dynamically linked host':26}  {os.path.getsize(dynamic):12,}   (for comparison)")


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
