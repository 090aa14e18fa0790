"""A repeated "--verify-setup" on an installation where everything is in place,
against its floor measured in the same run: hashing the two model files with
sha256sum plus the assessor's self-check run alone with the private runtime.
Everything setup does beyond that (the converter and recogniser checks, the
look for the runtime, the model's checksum, starting the children) is the
overhead; the target is at most 1.2 times the floor.

Runs alternate between the two sides; medians are reported. Runs alone as
"python3 tools/bench/verify_setup.py" on the build that MURMELO_BUILD names
(./build by default), after set-up and tools/build.sh.
"""
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "setup"))
sys.path.insert(0, str(ROOT / "tools" / "bench"))
from installation import WHISPER_MODEL_FILE, Installation, Mirror  # noqa: E402
from timing import report, take_turns, timed  # noqa: E402

RUNS = 7


def main():
    home = tempfile.mkdtemp(prefix="murmelo-bench-setup-")
    try:
        installation = Installation(home).unpack()
        with Mirror() as mirror:
            first = subprocess.run([str(installation.host), "--verify-setup"], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, env=installation.env(mirror.port))
            if first.returncode != 0:
                sys.exit("the first setup failed:\n" + first.stderr)
            env = installation.env(mirror.port)
            setup = [str(installation.host), "--verify-setup"]
            hashing = ["sha256sum", str(installation.models / WHISPER_MODEL_FILE),
                       str(installation.pronunciation_model())]
            # The self-check as setup runs it, naming the installed model.
            check = [str(installation.interpreter()), "-I", str(installation.bin / "assess.py"), "--model",
                     str(installation.pronunciation_model()), "--check"]
            setups, hashes, checks = take_turns([lambda: timed(setup, stdin=subprocess.DEVNULL, env=env),
                                                 lambda: timed(hashing, stdin=subprocess.DEVNULL),
                                                 lambda: timed(check, stdin=subprocess.DEVNULL)], RUNS)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    floors = [hashed + checked for hashed, checked in zip(hashes, checks)]
    setup_median, floor_median = statistics.median(setups), statistics.median(floors)
    print(f"verify-setup, everything in place, median of {RUNS} runs")
    print(f"  murmelo --verify-setup                      {setup_median * 1000:8.0f} ms")
    print(f"  floor: sha256sum of both models + --check   {floor_median * 1000:8.0f} ms")
    print(f"    of which sha256sum                        {statistics.median(hashes) * 1000:8.0f} ms")
    print(f"    of which --check                          {statistics.median(checks) * 1000:8.0f} ms")
    report("--verify-setup, everything in place", f"{setup_median * 1000:.0f} ms",
           f"{floor_median * 1000:.0f} ms sha256sum + --check", setup_median / floor_median, "<= 1.2")


if __name__ == "__main__":
    main()
