"""Both recogniser builds on the sample speech with the host's recogniser
arguments, in turns: the AVX2 build against the generic build, the baseline
measured in the same run. Medians of wall time.

Usage: whisper.py WHISPER_DIR MODEL DTW_PRESET AUDIO_WAV WORK_FOLDER [RUNS]
"""
import statistics
import subprocess
import sys
from pathlib import Path

from timing import report, take_turns, timed


def has_avx2():
    flags = Path("/proc/cpuinfo").read_text().split()
    return all(flag in flags for flag in ("avx2", "fma", "f16c"))


def main(whisper_dir, model, dtw, audio, work, runs):
    def recognise(build):
        return lambda: timed([str(Path(whisper_dir) / build), "-m", model, "-l", "en", "-t", "2", "-bs", "5", "-mc",
                              "0", "-ng", "-ojf", "-ml", "1", "-sow", "-nfa", "-dtw", dtw, "-f", audio, "-of",
                              str(Path(work) / "result"), "-pp"], stdin=subprocess.DEVNULL)

    if not has_avx2():
        generic = statistics.median(take_turns([recognise("whisper-cli")], runs)[0])
        print(f"{'whisper-cli':<18} {generic:7.2f} s  (baseline)")
        print("whisper-cli-avx2: this processor cannot run it")
        return
    generic, avx2 = (statistics.median(times) for times in
                     take_turns([recognise("whisper-cli"), recognise("whisper-cli-avx2")], runs))
    print(f"median of {runs}")
    print(f"{'whisper-cli':<18} {generic:7.2f} s  ratio 1.00 (baseline)")
    print(f"{'whisper-cli-avx2':<18} {avx2:7.2f} s  ratio {avx2 / generic:.2f}")
    report("recogniser, AVX2 build (jfk.mp3)", f"{avx2:.2f} s", f"{generic:.2f} s generic build", avx2 / generic,
           "<= 1.0")


if __name__ == "__main__":
    main(*sys.argv[1:6], int(sys.argv[6]) if len(sys.argv) > 6 else 3)
