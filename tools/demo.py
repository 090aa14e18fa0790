"""The main job's conversation with an installed host, through the
native-messaging framing: install the test model from a loopback mirror,
then compare a recording with a reference passage that differs from what
was said, and show the result as a learner's tool would."""
import base64
import json
import os
import struct
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MODEL = "test-tiny.en"
# What the speaker said, with one word changed ("fellow" to "dear") and one
# word added ("great") that the recording does not have.
REFERENCE = ("And so, my dear Americans: ask not what your great country can do for you, "
             "ask what you can do for your country.")


def ask(host, request, env):
    body = json.dumps(request).encode()
    # The host's input stays open until its output ends: a closed input tells
    # the host that no one waits for the answer.
    process = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    process.stdin.write(struct.pack("<I", len(body)) + body)
    process.stdin.flush()
    out = process.stdout.read()
    process.stdin.close()
    if process.wait() != 0:
        raise SystemExit(f"the host ended with status {process.returncode}")
    frames = []
    while out:
        (length,) = struct.unpack("<I", out[:4])
        frames.append(json.loads(out[4:4 + length]))
        out = out[4 + length:]
    return frames


def main():
    host, model_file, recording = sys.argv[1:4]
    mirror = subprocess.Popen([sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                               "--file", f"ggml-test-tiny.en.bin={model_file}"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = mirror.stdout.readline().strip()
        env = dict(os.environ, MURMELO_TEST_MIRROR_PORT=port)
        print("status       ->", ask(host, {"type": "status"}, env)[-1])
        started = time.monotonic()
        print("installModel ->", ask(host, {"type": "installModel", "model": MODEL}, env)[-1],
              f"({time.monotonic() - started:.1f} s from 127.0.0.1:{port})")
        print("status       ->", ask(host, {"type": "status"}, env)[-1])
    finally:
        mirror.stdin.close()
        mirror.wait()

    audio = Path(recording).read_bytes()
    request = {"type": "compare", "model": MODEL, "site": REFERENCE, "progress": True,
               "audio": base64.b64encode(audio).decode()}
    started = time.monotonic()
    frames = ask(host, request, os.environ)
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
    again = ask(host, dict(request, site="and so my fellow americans"), os.environ)
    print(f"\nthe same recording again: {len(again)} frame(s), answered from the cache")


if __name__ == "__main__":
    main()
