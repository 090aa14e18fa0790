"""The Windows host's "--verify-setup" under Wine on an installation where
everything is in place, against its floor measured in the same run and the
same Wine prefix: sha256sum of the two model files plus the assessor's
self-check run alone with the private runtime's python.exe under Wine.
Everything setup does beyond that (the converter and recogniser checks, the
look for the runtime, the model's checksum, starting its children under Wine)
is the overhead; the target is at most 1.2 times the floor.

Runs alternate between the two sides; medians are reported. Run it through
tools/windows/bench-verify-setup.sh, which makes the Wine prefix.
"""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "windows"))
from timing import alternating_medians, report  # noqa: E402
from wine_setup import (TEST_MODEL_FILE, WindowsMirror, WineSetupInstall, install_tar,  # noqa: E402
                        wine_environment)


def timed(arguments, env=None):
    started = time.perf_counter()
    subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                   env=env)
    return time.perf_counter() - started


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    install_tar()
    with tempfile.TemporaryDirectory(prefix="murmelo-bench-setup-wine.") as folder, WindowsMirror() as mirror:
        installation = WineSetupInstall(Path(folder) / "J\u00f6rg M\u00fcller").unpack()
        first = installation.setup(mirror.port, "--verify-setup")
        if first.returncode != 0:
            sys.exit("the first setup failed:\n" + first.stderr.decode("utf-8", "replace"))
        env = wine_environment(MURMELO_TEST_MIRROR_PORT=mirror.port)
        setup = ["wine", str(installation.host), "--verify-setup"]
        hashing = ["sha256sum", str(installation.models / TEST_MODEL_FILE), str(installation.pronunciation_model())]
        check = ["wine", str(installation.interpreter()), "-I", str(installation.bin / "assess.py"), "--check"]
        hashes, checks = [], []

        def floor():
            hashes.append(timed(hashing))
            checks.append(timed(check, env))
            return hashes[-1] + checks[-1]

        setup_median, floor_median = alternating_medians(lambda: timed(setup, env), floor, runs)
    hashes, checks = sorted(hashes[1:]), sorted(checks[1:])
    print(f"verify-setup under Wine, everything in place, median of {runs} runs")
    print(f"  murmelo.exe --verify-setup                        {setup_median * 1000:8.0f} ms")
    print(f"  floor: sha256sum of both models + --check (Wine)  {floor_median * 1000:8.0f} ms")
    print(f"    of which sha256sum                              {hashes[len(hashes) // 2] * 1000:8.0f} ms")
    print(f"    of which --check                                {checks[len(checks) // 2] * 1000:8.0f} ms")
    report("Windows host's --verify-setup under Wine, everything in place", f"{setup_median * 1000:.0f} ms",
           f"{floor_median * 1000:.0f} ms", setup_median / floor_median, "<= 1.2")


if __name__ == "__main__":
    main()
