"""The comparison's two costs, each against a named baseline in the same run.

miss: the host's whole comparison of a real recording that is not in the
      cache, against running the same converter and recogniser commands
      (same arguments, same priority) directly on the same recording.
hit:  a comparison answered from the cache, for a 24 MiB recording and a
      1,600-word transcript, against `base64 -d | sha256sum` on the same
      base64 text, the least any answer from the cache must do.

Runs alternate between the two sides; medians are reported.
"""
import base64
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
from shipped_programs import converter, link_converter  # noqa: E402
from timing import alternating_medians, as_the_host_runs_heavy_work, report, timed  # noqa: E402
MODEL = "test-tiny.en"
MODEL_FILE = "ggml-test-tiny.en.bin"


def settings():
    script = f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/whisper/paths.sh"; echo "$BUILD"; ' \
             'echo "$WHISPER_DIR"; echo "$TEST_MODEL"'
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return Path(out[0]), Path(out[1]), Path(out[2])


def lay_out(root, build, whisper_dir, model):
    bin_dir = root / "bin"
    bin_dir.mkdir(parents=True)
    shutil.copy(build / "host" / "murmelo-test", bin_dir / "murmelo")
    link_converter(bin_dir)
    for name in ("whisper-cli", "whisper-cli-avx2"):
        os.symlink(whisper_dir / name, bin_dir / name)
    (root / "data" / "models").mkdir(parents=True)
    os.symlink(model, root / "data" / "models" / MODEL_FILE)
    return bin_dir / "murmelo"


def framed_request(path, audio, site):
    body = json.dumps({"type": "compare", "model": MODEL, "site": site,
                       "audio": base64.b64encode(audio).decode()}).encode()
    path.write_bytes(struct.pack("<I", len(body)) + body)


def thread_count():
    n = len(os.sched_getaffinity(0))
    return 4 if n > 8 else max(1, min(2, n // 2))


def has_avx2_build():
    flags = Path("/proc/cpuinfo").read_text()
    return all(f" {flag}" in flags for flag in ("avx2", "fma", "f16c", "avx"))


def bench_miss(work, host, whisper_dir, model, runs):
    recording = whisper_dir / "jfk.mp3"
    request = work / "miss.request"
    framed_request(request, recording.read_bytes(), "and so my fellow americans")
    cache = host.parent.parent / "data" / "words-q5-dtw-v1"
    direct = work / "direct"
    recognizer = whisper_dir / ("whisper-cli-avx2" if has_avx2_build() else "whisper-cli")
    converter_args = ["-nostdin", "-v", "error", "-protocol_whitelist", "file", "-i", str(direct / "recording"),
                      "-map", "0:a:0", "-vn", "-sn", "-dn", "-t", "601", "-ac", "1", "-ar", "16000",
                      "-acodec", "pcm_s16le", "-fflags", "+bitexact", str(direct / "audio.wav")]
    recognizer_args = ["-m", str(model), "-l", "en", "-t", str(thread_count()), "-bs", "5", "-mc", "0", "-ng",
                       "-ojf", "-ml", "1", "-sow", "-nfa", "-dtw", "tiny.en", "-f", str(direct / "audio.wav"),
                       "-of", str(direct / "result"), "-pp"]

    def run_direct():
        shutil.rmtree(direct, ignore_errors=True)
        direct.mkdir()
        shutil.copy(recording, direct / "recording")
        started = time.perf_counter()
        subprocess.run([str(converter()), *converter_args], check=True, stdin=subprocess.DEVNULL,
                       preexec_fn=as_the_host_runs_heavy_work)
        subprocess.run([str(recognizer), *recognizer_args], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=as_the_host_runs_heavy_work)
        return time.perf_counter() - started

    def run_host():
        shutil.rmtree(cache, ignore_errors=True)
        with open(request, "rb") as stdin:
            return timed([str(host)], stdin=stdin)

    h, d = alternating_medians(run_host, run_direct, runs)
    print(f"miss  host compare of jfk.mp3:          {h * 1000:8.1f} ms (median of {runs})")
    print(f"      converter + recogniser directly:   {d * 1000:8.1f} ms")
    report("comparison, cache miss (jfk.mp3)", f"{h * 1000:.1f} ms", f"{d * 1000:.1f} ms converter + recogniser",
           h / d, "<= 1.05")


def bench_hit(work, host, runs):
    rng = random.Random(7)
    audio = rng.randbytes(24 * 1024 * 1024)
    vocabulary = [f"word{i}" for i in range(400)]
    spoken = [rng.choice(vocabulary) for _ in range(1600)]
    reference = [w if rng.random() > 0.1 else rng.choice(vocabulary) for w in spoken]
    site = " ".join(reference)
    assert len(site.encode()) <= 24000
    request = work / "hit.request"
    framed_request(request, audio, site)
    import hashlib
    digest = hashlib.sha256(audio).hexdigest()
    cache = host.parent.parent / "data" / "words-q5-dtw-v1"
    cache.mkdir(parents=True, exist_ok=True)
    entry = [{"Text": w, "Start": i * 0.3, "End": i * 0.3 + 0.25, "Confidence": 0.9} for i, w in enumerate(spoken)]
    (cache / f"{MODEL}-{digest}.json").write_text(json.dumps(entry, separators=(",", ":")))
    text = work / "audio.b64"
    text.write_bytes(base64.b64encode(audio))

    with open(request, "rb") as stdin:
        reply = subprocess.run([str(host)], stdin=stdin, capture_output=True, check=True).stdout
    answer = json.loads(reply[4:])
    assert len(answer["words"]) == 1600 and answer["rows"], "not a cache hit"

    def run_host():
        with open(request, "rb") as stdin:
            return timed([str(host)], stdin=stdin)

    h, b = alternating_medians(run_host, lambda: timed(f"base64 -d < '{text}' | sha256sum"), runs)
    print(f"hit   host compare, 24 MiB, 1,600 words: {h * 1000:8.1f} ms (median of {runs}, "
          f"{len(answer['rows'])} rows)")
    print(f"      base64 -d | sha256sum:             {b * 1000:8.1f} ms")
    report("comparison, cache hit (24 MiB, 1,600 words)", f"{h * 1000:.1f} ms",
           f"{b * 1000:.1f} ms base64 -d piped to sha256sum", h / b, "<= 0.5")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    build, whisper_dir, model = settings()
    work = Path(tempfile.mkdtemp(prefix="bench-compare-"))
    try:
        host = lay_out(work / "whisper-native", build, whisper_dir, model)
        bench_miss(work, host, whisper_dir, model, runs)
        bench_hit(work, host, runs)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
