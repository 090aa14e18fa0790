"""Reading the largest request: the host against coreutils base64.

The host reads a 33 MB framed request that carries 24 MiB of audio as
base64, parses it in place and decodes the audio. The baseline decodes the
same base64 text with `base64 -d`. Both run as separate processes under
/usr/bin/time, seven times each; the medians are compared.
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

AUDIO_BYTES = 24 * 1024 * 1024
RUNS = 7


def measure(command, stdin_path):
    """Wall seconds and peak resident kilobytes of one run. /usr/bin/time
    gives the peak of the program alone; it costs both sides the same."""
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        seconds = time.perf_counter() - started
    return seconds, int(done.stderr.decode().strip().splitlines()[-1])


def median_of(command, stdin_path):
    runs = [measure(command, stdin_path) for _ in range(RUNS)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


def main():
    host = sys.argv[1]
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

        reply = subprocess.run([os.path.join(bin_dir, "murmelo")], stdin=open(request_path, "rb"),
                               capture_output=True, check=True).stdout
        assert reply[4:] == b'{"installed":[]}', reply[:200]

        host_s, host_kb = median_of([os.path.join(bin_dir, "murmelo")], request_path)
        base_s, base_kb = median_of(["base64", "-d"], text_path)
        budget_kb = 1.3 * (len(body) + AUDIO_BYTES) / 1024
        print(f"request body {len(body)} bytes, audio {AUDIO_BYTES} bytes, median of {RUNS}")
        print(f"host (read, parse, decode):  {host_s * 1000:.1f} ms  peak {host_kb / 1024:.1f} MiB")
        print(f"baseline base64 -d:          {base_s * 1000:.1f} ms  peak {base_kb / 1024:.1f} MiB")
        print(f"time ratio host/baseline:    {host_s / base_s:.2f} (target below 1)")
        print(f"peak memory / (body + audio): {host_kb * 1024 / (len(body) + AUDIO_BYTES):.2f} "
              f"(target below 1.3, budget {budget_kb / 1024:.1f} MiB)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
