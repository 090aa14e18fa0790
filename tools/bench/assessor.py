#!/usr/bin/env python3
"""Times one word assessment end to end against the floor that no assessor can go below.

Assessment: the private runtime's interpreter started on assess.py ("-I assess.py", as the launcher
starts it) with one framed request: a one-second WebM/Opus word of tones scored against two variants
with the stand-in recogniser. The word differs from both variants, so both listening passes run.

Floor, measured in the same run on the same machine: the same interpreter importing numpy and
onnxruntime ("-I -c 'import numpy, onnxruntime'"), plus ffmpeg decoding the same recording with the
assessor's own converter arguments.

Both are run alternately ROUNDS times; the medians are compared. Target: at most 1.5 times the floor.

Usage: assessor.py RUNTIME_FOLDER   (the folder holding python/bin/python3)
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

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "assessor"), os.path.join(ROOT, "assessor", "tests"),
                os.path.join(ROOT, "tools", "fixtures"), os.path.join(ROOT, "tools", "testing")]

import assess  # noqa: E402
import wordsound  # noqa: E402
from make_standin_model import make_models  # noqa: E402
from shipped_programs import converter, link_converter  # noqa: E402
from timing import report as report_row, take_turns  # noqa: E402

ROUNDS = 15
TARGET = 1.5
WORD = [(None, 10), ("w", 6), ("ɑ", 8), ("t", 5), ("ɪ", 8), ("n", 6), (None, 10)]
VARIANTS = ["ˈwɔːtən", "ˈwɔːtin"]


def run(command, data=b"", env=None):
    """Seconds and output of one run; a failure ends the benchmark."""
    start = time.perf_counter()
    completed = subprocess.run(command, input=data, capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {completed.stderr.decode(errors='replace')}")
    return elapsed, completed.stdout


def alternate(rounds, assessment_command, request, env, start_command, decode_command, decoded):
    """Runs the assessment and the floor (the interpreter's start, then the decoding) in turns,
    after one warm-up run of each; returns the first reply and the medians of the assessment, the
    start, the decoding and the floor, in seconds."""
    _, reply = run(assessment_command, request, env)

    def decode():
        if os.path.exists(decoded):
            os.remove(decoded)
        return run(decode_command)[0]

    assessments, starts, decodes = take_turns([lambda: run(assessment_command, request, env)[0],
                                               lambda: run(start_command)[0], decode], rounds)
    floors = [start + decoding for start, decoding in zip(starts, decodes)]
    return reply, [statistics.median(values) for values in (assessments, starts, decodes, floors)]


def main(runtime):
    with open(os.path.join(ROOT, "assessor", "vocab.json"), encoding="utf-8") as stream:
        vocab_text = stream.read()
    assess.load_vocabulary(vocab_text)
    with tempfile.TemporaryDirectory(prefix="bench-assessor-") as work:
        binary = os.path.join(work, "bin")
        temporary = os.path.join(work, "tmp")
        os.makedirs(binary)
        os.makedirs(temporary)
        for name in ("assess.py", "vocab.json"):
            shutil.copy(os.path.join(ROOT, "assessor", name), binary)
        link_converter(binary)
        os.symlink(runtime, os.path.join(binary, "ipa-runtime"))
        plain, _ = make_models(os.path.join(ROOT, "assessor", "vocab.json"), work)
        shutil.copy(plain, os.path.join(binary, "model.onnx"))
        interpreter = os.path.join(binary, "ipa-runtime", "python", "bin", "python3")

        recording = os.path.join(work, "word.webm")
        audio = wordsound.webm(wordsound.samples(WORD, assess.VOCAB), recording)
        body = json.dumps({"variants": VARIANTS, "audio": base64.b64encode(audio).decode()}).encode()
        request = struct.pack("<I", len(body)) + body
        decoded = os.path.join(work, "decoded.wav")
        env = dict(os.environ, TMPDIR=temporary)

        assessment_command = [interpreter, "-I", os.path.join(binary, "assess.py")]
        import_command = [interpreter, "-I", "-c", "import numpy, onnxruntime"]
        decode_command = [str(converter())] + assess.converter_arguments(recording, decoded)

        # The warm-up runs make the file cache warm for both sides alike.
        reply, (assessment, imported, converted, floor) = alternate(
            ROUNDS, assessment_command, request, env, import_command, decode_command, decoded)
        result = json.loads(reply[4:])
        if result.get("score") is None:
            raise SystemExit(f"unexpected reply: {result}")

    print(f"word: {len(audio)} bytes of WebM/Opus, variants {VARIANTS}, reply score {result['score']}")
    report("one word assessment (stand-in model)", ROUNDS,
           [("floor, import numpy + onnxruntime", imported), ("floor, ffmpeg decoding the word", converted),
            ("floor, both", floor), ("assessment end to end", assessment)], assessment, floor, TARGET)


def report(figure, rounds, medians, project, floor, target):
    """Prints the medians (label, seconds) and the figure's row: the project's time against the floor."""
    width = max(len(label) for label, _ in medians) + 1
    print(f"rounds: {rounds}, medians in milliseconds")
    for label, seconds in medians:
        print(f"  {label + ':':<{width}} {1000 * seconds:8.1f}")
    report_row(figure, f"{1000 * project:.1f} ms", f"{1000 * floor:.1f} ms floor", project / floor, f"<= {target}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: assessor.py RUNTIME_FOLDER")
    main(os.path.abspath(sys.argv[1]))
