"""The Windows host's comparison under Wine against its own two children.

miss: murmelo.exe's whole comparison of jfk.mp3 (not in the cache), against
      running the same ffmpeg.exe and whisper-cli.exe commands (same
      arguments, below-normal priority) directly under Wine on the same
      recording, in the same Wine prefix and the same run.

The host's own start under Wine (murmelo.exe answering "status") is timed in
the same turns: the direct commands plus that start are what the host's
comparison cannot go below.

Runs alternate between the sides; medians are reported. Run it through
tools/windows/bench-compare.sh, which makes the Wine prefix.
"""
import base64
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
sys.path.insert(0, str(ROOT / "tools" / "bench"))
from timing import report, take_turns  # noqa: E402
MODEL = "test-tiny.en"
MODEL_FILE = "ggml-test-tiny.en.bin"


def settings():
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/whisper/paths.sh"; '
              f'source "{ROOT}/tools/windows/paths.sh"; echo "$WINDOWS_BUILD"; echo "$WHISPER_DIR"; '
              'echo "$TEST_MODEL"; echo "$WIN_WHISPER_DIR"; echo "$WIN_FFMPEG_DIR"')
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return [Path(line) for line in out[:5]]


def windows_path(path: Path) -> str:
    """The path as Windows programs under Wine see it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def has_avx2_build():
    flags = Path("/proc/cpuinfo").read_text()
    return all(f" {flag}" in flags for flag in ("avx2", "fma", "f16c", "avx"))


def thread_count():
    n = len(os.sched_getaffinity(0))
    return 4 if n > 8 else max(1, min(2, n // 2))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build, whisper_dir, model, win_whisper, win_ffmpeg = settings()
    with tempfile.TemporaryDirectory(prefix="murmelo-bench-wine.") as folder:
        work = Path(folder)
        bin_dir = work / "root" / "bin"
        bin_dir.mkdir(parents=True)
        shutil.copy(build / "host" / "murmelo-test.exe", bin_dir / "murmelo.exe")
        os.symlink(win_ffmpeg / "ffmpeg.exe", bin_dir / "ffmpeg.exe")
        for name in ("whisper-cli.exe", "whisper-cli-avx2.exe"):
            os.symlink(win_whisper / name, bin_dir / name)
        models = work / "root" / "data" / "models"
        models.mkdir(parents=True)
        os.symlink(model, models / MODEL_FILE)
        cache = work / "root" / "data" / "words-q5-dtw-v1"

        recording = whisper_dir / "jfk.mp3"
        body = json.dumps({"type": "compare", "model": MODEL, "site": "and so my fellow americans",
                           "audio": base64.b64encode(recording.read_bytes()).decode()}).encode()
        request = struct.pack("<I", len(body)) + body

        direct = work / "direct"
        recognizer = bin_dir / ("whisper-cli-avx2.exe" if has_avx2_build() else "whisper-cli.exe")
        converter_args = ["-nostdin", "-v", "error", "-protocol_whitelist", "file", "-i",
                          windows_path(direct / "recording"), "-map", "0:a:0", "-vn", "-sn", "-dn", "-t", "601",
                          "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", "-fflags", "+bitexact",
                          windows_path(direct / "audio.wav")]
        recognizer_args = ["-m", windows_path(models / MODEL_FILE), "-l", "en", "-t", str(thread_count()), "-bs",
                           "5", "-mc", "0", "-ng", "-ojf", "-ml", "1", "-sow", "-nfa", "-dtw", "tiny.en", "-f",
                           windows_path(direct / "audio.wav"), "-of", windows_path(direct / "result"), "-pp"]

        def run_direct():
            shutil.rmtree(direct, ignore_errors=True)
            direct.mkdir()
            shutil.copy(recording, direct / "recording")
            started = time.perf_counter()
            for program, arguments in ((bin_dir / "ffmpeg.exe", converter_args), (recognizer, recognizer_args)):
                subprocess.run(["wine", str(program), *arguments], check=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return time.perf_counter() - started

        def run_host():
            shutil.rmtree(cache, ignore_errors=True)
            started = time.perf_counter()
            # The request comes from a file: a pipe closed after it would tell
            # the host that no one waits for the answer.
            with tempfile.TemporaryFile() as framed:
                framed.write(request)
                framed.seek(0)
                done = subprocess.run(["wine", str(bin_dir / "murmelo.exe")], stdin=framed, capture_output=True,
                                      check=True)
            took = time.perf_counter() - started
            assert b'"words"' in done.stdout, done.stdout[:200]
            return took

        status = struct.pack("<I", len(b'{"type":"status"}')) + b'{"type":"status"}'

        def run_start():
            """The host started under Wine only to answer "status": the one
            start that the host's comparison adds to its two children's."""
            started = time.perf_counter()
            with tempfile.TemporaryFile() as framed:
                framed.write(status)
                framed.seek(0)
                subprocess.run(["wine", str(bin_dir / "murmelo.exe")], stdin=framed, capture_output=True, check=True)
            return time.perf_counter() - started

        hosts, directs, starts = take_turns([run_host, run_direct, run_start], runs)
        h, d, s = (statistics.median(times) for times in (hosts, directs, starts))
        limits = statistics.median(direct + start for direct, start in zip(directs, starts))
        print(f"miss  murmelo.exe compare of jfk.mp3 (Wine):      {h * 1000:8.1f} ms (median of {runs})")
        print(f"      ffmpeg.exe + {recognizer.name} directly (Wine): {d * 1000:8.1f} ms")
        report("Windows host's comparison under Wine (jfk.mp3)", f"{h * 1000:.1f} ms",
               f"{d * 1000:.1f} ms ffmpeg.exe + {recognizer.name}", h / d, "<= 1.05")
        print(f"      murmelo.exe started for \"status\" (Wine):    {s * 1000:8.1f} ms")
        report("Windows host's comparison against its own start under Wine added", f"{h * 1000:.1f} ms",
               f"{limits * 1000:.1f} ms the children + the host's start", h / limits, "-")


if __name__ == "__main__":
    main()
