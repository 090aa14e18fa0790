"""The shipped programs against their ordinary counterparts, in the same run.

start-up:   the shipped host (static C++ runtime, libcurl, OpenSSL and
            utf8proc linked in) answering one "status" request, against the
            same host linked to the system's shared libraries.
conversion: the minimal converter turning a 10-minute WebM/Opus recording, as
            a browser records it, into 16 kHz WAV with the host's 23 converter
            arguments, against Debian's full ffmpeg with the same arguments,
            and against REFERENCE_CONVERTER, the same minimal static build
            of Debian's release (5.1), which tells the build from the release.
            Each runs as the host runs its converter: niceness 10, batch
            scheduling.
sizes:      the shipped programs in bytes.

Runs alternate between the sides; medians are reported.
Usage: shipped.py SHIPPED_HOST DYNAMIC_HOST REFERENCE_CONVERTER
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

from timing import as_the_host_runs_heavy_work, report, take_turns

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
from shipped_programs import converter  # noqa: E402

DEBIAN_FFMPEG = "/usr/bin/ffmpeg"
STARTS = 200
CONVERSIONS = 5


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


def main(shipped: Path, dynamic: Path, reference: Path):
    with tempfile.TemporaryDirectory(prefix="bench-shipped-") as work:
        work = Path(work)
        hosts = {}
        for name, host in (("shipped", shipped), ("dynamic", dynamic)):
            bin_folder = work / name / "bin"
            bin_folder.mkdir(parents=True)
            shutil.copy(host, bin_folder / "murmelo")
            hosts[name] = bin_folder / "murmelo"
        # Once each first, so both are in the page cache.
        starts = dict(zip(hosts, take_turns([lambda host=host: status_round_trip(host) for host in hosts.values()],
                                            STARTS)))

        recording = ten_minute_recording(work)
        programs = {"minimal": str(converter()), "reference": str(reference), "debian": DEBIAN_FFMPEG}

        processor = {name: [] for name in programs}

        def conversion(name):
            # The converter never overwrites: each run writes a new file.
            target = work / f"{name}.wav"
            target.unlink(missing_ok=True)
            started = time.perf_counter()
            process = subprocess.Popen([programs[name], *converter_arguments(recording, target)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=as_the_host_runs_heavy_work)
            _, status, usage = os.wait4(process.pid, 0)
            took = time.perf_counter() - started
            if os.waitstatus_to_exitcode(status) != 0:
                raise SystemExit(f"{programs[name]} failed")
            processor[name].append((usage.ru_utime, usage.ru_stime))
            return took

        conversions = dict(zip(programs, take_turns([lambda name=name: conversion(name) for name in programs],
                                                    CONVERSIONS)))
        sizes = {name: (work / f"{name}.wav").stat().st_size for name in programs}
        assert len(set(sizes.values())) == 1, f"the converters wrote different lengths: {sizes}"

    start_shipped, start_dynamic = (statistics.median(starts[n]) for n in ("shipped", "dynamic"))
    convert_minimal, convert_reference, convert_debian = (statistics.median(conversions[n])
                                                          for n in ("minimal", "reference", "debian"))
    print(f"host start-up, status round trip, median of {STARTS} (ms)")
    print(f"  shipped (static) host:      {1000 * start_shipped:8.2f}")
    print(f"  dynamically linked host:    {1000 * start_dynamic:8.2f}")
    report("start-up of the shipped host (status)", f"{1000 * start_shipped:.2f} ms",
           f"{1000 * start_dynamic:.2f} ms dynamically linked", start_shipped / start_dynamic, "<= 0.5")
    print(f"converter, 10-minute WebM/Opus to 16 kHz WAV, median of {CONVERSIONS} (s)")
    print(f"  minimal ffmpeg 7.1.5:       {convert_minimal:8.2f}")
    print(f"  minimal ffmpeg 5.1.9:       {convert_reference:8.2f}")
    print(f"  Debian's ffmpeg:            {convert_debian:8.2f}")
    for name, label in (("minimal", "minimal 7.1.5"), ("reference", "minimal 5.1.9"), ("debian", "Debian's")):
        user, system = (statistics.median(times[i] for times in processor[name]) for i in (0, 1))
        print(f"  {label:14} processor time: user {user:5.2f}  system {system:5.2f}")
    print(f"  WAV output of each: {sizes['minimal']:,} bytes")
    report("converter, 10-minute WebM/Opus to WAV", f"{convert_minimal:.2f} s", f"{convert_debian:.2f} s Debian's ffmpeg",
           convert_minimal / convert_debian, "<= 1.0")
    # The build (configuration, compiler, assembly, static C library) is
    # judged by the same build of Debian's own release against Debian's
    # ffmpeg; what is left between the two builds is the release: FFmpeg
    # 7.1's command-line tool runs each stage in a thread of its own and
    # hands every packet and frame between them.
    report("same build of FFmpeg 5.1.9, Debian's release", f"{convert_reference:.2f} s",
           f"{convert_debian:.2f} s Debian's ffmpeg", convert_reference / convert_debian, "<= 1.0")
    report("converter against the same build of 5.1.9", f"{convert_minimal:.2f} s",
           f"{convert_reference:.2f} s minimal 5.1.9", convert_minimal / convert_reference, "-")
    print("sizes of the shipped programs (bytes)")
    for name, path in (("murmelo (and phonetta)", shipped), ("ffmpeg", converter())):
        print(f"  {name:26}  {os.path.getsize(path):12,}")
    print(f"  {'dynamically linked host':26}  {os.path.getsize(dynamic):12,}   (for comparison)")


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]))
