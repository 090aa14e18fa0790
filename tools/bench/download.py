"""The verified download (downloadChecked) against `curl -o` of the same
address, over loopback, in the same run.

The SHA-256 runs beside the transfer, so no verified download can be faster
than this processor hashes in one thread; that ceiling is measured in the
same turns, and the target is set against the lesser of it and curl. The
peak memory of the downloading process at two file sizes must not grow with
the size. The content comes from the loopback mirror
(tests/fixtures/mirror.py), deterministic, with its SHA-256 computed by the
mirror.

Usage: download.py BENCH_DOWNLOAD [SMALL_BYTES LARGE_BYTES [ROUNDS]]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

from timing import report, take_turns

ROOT = Path(__file__).resolve().parents[2]


def processor_seconds(pid):
    """Processor time a running process has used so far (user and system)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(bench, base, size, rounds, work, mirror):
    """Medians of our MB/s, curl's MB/s, the one-thread SHA-256 MB/s and the
    most our download could reach with the processors' time its work and the
    mirror's took (all processors busy with it the whole time), and the
    download's peak resident KiB before it began and at its end."""
    address = f"{base}/big/{size}"
    with urllib.request.urlopen(f"{address}.sha256") as answer:
        digest = answer.read().decode().strip()
    target = work / "model.bin"
    peaks, limits = [], []

    def ours():
        mirror_before = processor_seconds(mirror.pid)
        process = subprocess.Popen([bench, address, str(size), digest, str(target)], stdout=subprocess.PIPE,
                                   text=True)
        line = process.stdout.read().split()
        _, status, usage = os.wait4(process.pid, 0)
        process.stdout.close()
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("the verified download failed")
        work_seconds = usage.ru_utime + usage.ru_stime + processor_seconds(mirror.pid) - mirror_before
        limits.append(size / (work_seconds / len(os.sched_getaffinity(0))) / 1e6)
        target.unlink()
        peaks.append((int(line[2]), int(line[3])))
        return float(line[1])

    def curl():
        speed = subprocess.run(["curl", "-sf", "-o", str(work / "curl.bin"), "-w", "%{speed_download}", address],
                               capture_output=True, text=True, check=True).stdout
        (work / "curl.bin").unlink()
        return float(speed) / 1e6

    def hashing():
        return float(subprocess.run([bench, "--hash", str(size)], capture_output=True, text=True,
                                    check=True).stdout.split()[1])

    times = take_turns([ours, curl, hashing], rounds)
    return ([statistics.median(values) for values in times + [limits]], peaks[-1][0],
            max(peak for _, peak in peaks))


def main(bench, small, large, rounds):
    work = Path(tempfile.mkdtemp(prefix="bench-download-"))
    mirror = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        base = f"http://127.0.0.1:{mirror.stdout.readline().strip()}"
        print(f"verified download (downloadChecked) against curl -o, loopback, median of {rounds}")
        print(f"{'size':<10} {'ours MB/s':>12} {'curl MB/s':>12} {'ratio':>8} {'SHA-256 MB/s':>12} {'to lesser':>10} "
              f"{'RSS start KiB':>14} {'RSS peak KiB':>14}")
        peaks = {}
        for size in (small, large):
            (ours, curl, hashing, limit), start, peak = measure(bench, base, size, rounds, work, mirror)
            lesser = min(curl, hashing)
            print(f"{f'{size // 1048576} MiB':<10} {ours:12.1f} {curl:12.1f} {ours / curl:8.2f} {hashing:12.1f} "
                  f"{ours / lesser:10.2f} {start:14d} {peak:14d}")
            peaks[size] = peak
        report(f"verified download ({large // 1048576} MiB)", f"{ours:.0f} MB/s",
               f"{lesser:.0f} MB/s lesser of curl ({curl:.0f}) and SHA-256 ({hashing:.0f})", ours / lesser, ">= 0.9")
        # With every processor busy, the work itself is the limit, whatever
        # the lesser of curl and the hash.
        report(f"verified download ({large // 1048576} MiB) against the processors' limit", f"{ours:.0f} MB/s",
               f"{limit:.0f} MB/s its work and the mirror's on {len(os.sched_getaffinity(0))} processors",
               ours / limit, ">= 0.9")
        report(f"download peak memory, {large // 1048576} against {small // 1048576} MiB",
               f"{peaks[large]} KiB", f"{peaks[small]} KiB", peaks[large] / peaks[small], "<= 1.05")
    finally:
        mirror.stdin.close()
        mirror.terminate()
        mirror.wait()
        for leftover in work.iterdir():
            leftover.unlink()
        os.rmdir(work)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    main(arguments[0], int(arguments[1]) if len(arguments) > 1 else 128 << 20,
         int(arguments[2]) if len(arguments) > 2 else 768 << 20, int(arguments[3]) if len(arguments) > 3 else 5)
