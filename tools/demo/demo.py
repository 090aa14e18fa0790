"""The main job, the way a user's installation starts: the test build's
setup into a private home (its lines shown), downloading from a loopback
mirror, then a comparison of a real recording with a reference passage that
differs from what was said, through the host that setup registered, shown as
a learner's tool would; and last a real spoken word scored through the
registered pronunciation host."""
import base64
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tests" / "setup"), str(ROOT / "tools" / "pronunciation")]
from installation import RECOGNISERS, Installation, Mirror  # noqa: E402
import spoken  # noqa: E402
import word_demo  # noqa: E402

MODEL = "test-tiny.en"
WHISPER_HOST = "com.local.veroka_whisper"
PRONUNCIATION_HOST = "com.local.veroka_pronunciation"
# What the speaker said, with one word changed ("fellow" to "dear") and one
# word added ("great") that the recording does not have.
REFERENCE = ("And so, my dear Americans: ask not what your great country can do for you, "
             "ask what you can do for your country.")


def ask(host, request, env):
    return spoken.ask([host], request, env)


def main():
    # The main job builds only the recogniser that this processor runs, the one the host picks.
    missing = tuple(name for name, path in RECOGNISERS.items() if not path.is_file())
    if len(missing) == len(RECOGNISERS):
        sys.exit("no recogniser build: run tools/setup.sh main")
    built = next(path for name, path in RECOGNISERS.items() if name not in missing)
    recording = Path(sys.argv[1]) if len(sys.argv) > 1 else built.parent / "jfk.mp3"
    home = tempfile.mkdtemp(prefix="murmelo-main-job-")
    try:
        installation = Installation(home).unpack(without=missing)
        with Mirror() as mirror:
            print(f"murmelo --setup into a private home, downloads from 127.0.0.1:{mirror.port}:", flush=True)
            started = time.monotonic()
            setup = subprocess.run([str(installation.host), "--setup"], stdin=subprocess.DEVNULL,
                                   env=installation.env(mirror.port))
            if setup.returncode != 0:
                sys.exit(f"setup ended with exit code {setup.returncode}")
            print(f"setup finished in {time.monotonic() - started:.1f} s\n")
        # From here on everything goes through the host as the browser finds it.
        registered = installation.config_home / "chromium" / "NativeMessagingHosts"
        manifest = json.loads((registered / f"{WHISPER_HOST}.json").read_text())
        host = manifest["path"]
        print(f"registered {manifest['name']}: {host}\n  for {manifest['allowed_origins'][0]}")
        compare(host, recording, installation.env(0))
        phonetta = json.loads((registered / f"{PRONUNCIATION_HOST}.json").read_text())["path"]
        word_demo.main(host, phonetta, installation.env(0))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def compare(host, recording, env):
    print("status       ->", ask(host, {"type": "status"}, env)[-1])
    audio = Path(recording).read_bytes()
    request = {"type": "compare", "model": MODEL, "site": REFERENCE, "progress": True,
               "audio": base64.b64encode(audio).decode()}
    started = time.monotonic()
    frames = ask(host, request, env)
    took = time.monotonic() - started
    reply = frames[-1]
    if "error" in reply:
        print("compare      ->", reply)
        sys.exit(1)
    notes = [f.get("phase") or f"{f['percent']}%" for f in frames[:-1]]
    print(f"\ncompare of {Path(recording).name} ({len(audio)} bytes) in {took:.1f} s; progress: {', '.join(notes)}")
    print(f"reference: {REFERENCE}\n")
    print("  #  word          start    end   confidence")
    for i, (text, start, end, confidence) in enumerate(reply["words"]):
        print(f"{i:3d}  {text:<12} {start:6.2f} {end:6.2f}   {confidence:.2f}")
    print(f"\n{len(reply['rows'])} difference(s):")
    words = reply["words"]
    for row in reply["rows"]:
        heard = " ".join(w[0] for w in words[row["first"]:row["last"]]) or "(nothing)"
        print(f"  reference \"{row['site'] or '(nothing)'}\" / heard \"{heard}\" at words "
              f"{row['first']}..{row['last']}: replay {row['start']:.2f} s to {row['end']:.2f} s")
    again = ask(host, dict(request, site="and so my fellow americans"), env)
    print(f"\nthe same recording again: {len(again)} frame(s), answered from the cache")


if __name__ == "__main__":
    main()
