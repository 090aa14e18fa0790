"""Reading the largest request: the host against coreutils base64.

Usage: channel.py HOST [FLOOR], FLOOR being build/host/bench_channel_floor.

The host reads a 33 MB framed request that carries 24 MiB of audio as
base64, parses it in place and decodes the audio. The baseline decodes the
same base64 text with `base64 -d`. Both run as separate processes, in turns
so that both meet the same state of a shared machine, nine times each; the
medians of wall time are compared (the target), and of processor time,
which the load of other programs disturbs less. Given the floor program, it
is timed in the same turns: one copy of the body out of the input and the
audio's vector decode, the least any reader of this request must do.

In the same turns the host also answers a body of the same greatest length
made of nothing but "[", which it must refuse as invalid without holding
the nesting, and one of the same length that is a single array of zeros,
which it must refuse without holding a value for each. Two more of that
length: an array of 1e300, numbers the reader sets aside, which it must
refuse without setting aside one for each, and a comparison whose site text
is all invalid bytes, which it must refuse as too long without widening each
byte to U+FFFD. The peak memory of each is set against that of the largest
request.
"""
import base64
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from timing import report, take_turns

AUDIO_BYTES = 24 * 1024 * 1024
LONGEST_BODY = 33654432
INVALID_REPLY = b'{"error":"The Whisper request is invalid."}'
TOO_LONG_REPLY = b'{"error":"The Vived Izav transcript is too long or invalid."}'
RUNS = 9


def measure(command, stdin_path):
    """Wall seconds, processor seconds and peak resident kilobytes of one
    run. /usr/bin/time gives the peak of the program alone (a program started
    straight from this script would inherit this script's peak); the
    kernel's account of /usr/bin/time, which includes the program it waited
    for, gives the processor time to the microsecond."""
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", *command], stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        peak = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - started
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed with {process.returncode}")
    return seconds, usage.ru_utime + usage.ru_stime, int(peak.decode().strip().splitlines()[-1])


def medians(runs):
    return [statistics.median(run[i] for run in runs) for i in range(3)]


def main():
    host = sys.argv[1]
    floor = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="bench-channel-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        shutil.copy(host, os.path.join(bin_dir, "murmelo"))
        text = base64.b64encode(os.urandom(AUDIO_BYTES))
        text_path = os.path.join(work, "audio.b64")
        with open(text_path, "wb") as f:
            f.write(text)
        body = b'{"type":"status","audio":"' + text + b'"}'
        request_path = os.path.join(work, "request")
        with open(request_path, "wb") as f:
            f.write(struct.pack("<I", len(body)) + body)

        nested_path = os.path.join(work, "nested")
        with open(nested_path, "wb") as f:
            f.write(struct.pack("<I", LONGEST_BODY) + b"[" * LONGEST_BODY)

        wide_path = os.path.join(work, "wide")
        with open(wide_path, "wb") as f:
            zeros = b"[" + b",".join([b"0"] * ((LONGEST_BODY - 1) // 2)) + b"]"
            f.write(struct.pack("<I", LONGEST_BODY) + zeros + b" " * (LONGEST_BODY - len(zeros)))

        def longest_body(name, opening, item, separator, closing):
            """A framed body of the greatest length: items after the opening, the rest white space."""
            count = (LONGEST_BODY - len(opening) - len(closing) + len(separator)) // (len(item) + len(separator))
            body = opening + separator.join([item] * count) + closing
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(struct.pack("<I", LONGEST_BODY) + body + b" " * (LONGEST_BODY - len(body)))
            return path

        huge_path = longest_body("huge", b"[", b"1e300", b",", b"]")
        invalid_text_path = longest_body("invalid-text", b'{"type":"compare","site":"', b"\xff", b"", b'"}')

        for path, expected in ((request_path, b'{"installed":[]}'), (nested_path, INVALID_REPLY),
                               (wide_path, INVALID_REPLY), (huge_path, INVALID_REPLY),
                               (invalid_text_path, TOO_LONG_REPLY)):
            with open(path, "rb") as stdin:
                reply = subprocess.run([os.path.join(bin_dir, "murmelo")], stdin=stdin,
                                       capture_output=True, check=True).stdout
            assert reply[4:] == expected, reply[:200]

        sides = [lambda: measure([os.path.join(bin_dir, "murmelo")], request_path),
                 lambda: measure(["base64", "-d"], text_path),
                 lambda: measure([os.path.join(bin_dir, "murmelo")], nested_path),
                 lambda: measure([os.path.join(bin_dir, "murmelo")], wide_path),
                 lambda: measure([os.path.join(bin_dir, "murmelo")], huge_path),
                 lambda: measure([os.path.join(bin_dir, "murmelo")], invalid_text_path)]
        if floor:
            sides.append(lambda: measure([floor], request_path))
        runs = take_turns(sides, RUNS)
        host_runs, base_runs, nested_runs, wide_runs, huge_runs, invalid_text_runs = runs[:6]
        host_s, host_cpu, host_kb = medians(host_runs)
        base_s, base_cpu, base_kb = medians(base_runs)
        budget_kb = 1.3 * (len(body) + AUDIO_BYTES) / 1024
        print(f"request body {len(body)} bytes, audio {AUDIO_BYTES} bytes, median of {RUNS}")
        print(f"host (read, parse, decode):  {host_s * 1000:.1f} ms  processor {host_cpu * 1000:.1f} ms  "
              f"peak {host_kb / 1024:.1f} MiB")
        print(f"baseline base64 -d:          {base_s * 1000:.1f} ms  processor {base_cpu * 1000:.1f} ms  "
              f"peak {base_kb / 1024:.1f} MiB")
        print(f"processor time ratio host/baseline: {host_cpu / base_cpu:.2f}")
        report("reading the largest request (33 MB)", f"{host_s * 1000:.1f} ms", f"{base_s * 1000:.1f} ms base64 -d",
               host_s / base_s, "<= 0.5")
        if floor:
            floor_s, floor_cpu, _ = medians(runs[6])
            print(f"floor (one copy, vector decode): {floor_s * 1000:.1f} ms  processor {floor_cpu * 1000:.1f} ms")
            report("reading the largest request against its floor", f"{host_s * 1000:.1f} ms",
                   f"{floor_s * 1000:.1f} ms one copy + vector decode", host_s / floor_s, "-")
        print(f"peak memory / (body + audio): {host_kb * 1024 / (len(body) + AUDIO_BYTES):.2f} "
              f"(target below 1.3, budget {budget_kb / 1024:.1f} MiB)")
        refusals = [
            (nested_runs, f"{LONGEST_BODY} bytes of '['", "the longest body of nesting (33 MB of [)"),
            (wide_runs, f"{LONGEST_BODY} bytes of one array of zeros", "the longest body of values (33 MB of [0,0,…])"),
            (huge_runs, f"{LONGEST_BODY} bytes of one array of 1e300", "33 MB of 1e300"),
            (invalid_text_runs, f"a site text of {LONGEST_BODY - 28} bytes of 0xFF", "33 MB of 0xFF in a text field"),
        ]
        for runs, what, figure in refusals:
            refused_s, _, refused_kb = medians(runs)
            print(f"host refusing {what}: {refused_s * 1000:.1f} ms  peak {refused_kb / 1024:.1f} MiB")
            report(f"peak memory refusing {figure}", f"{refused_kb / 1024:.1f} MiB",
                   f"{host_kb / 1024:.1f} MiB the largest request", refused_kb / host_kb, "<= 2.0")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
