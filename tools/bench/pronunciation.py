#!/usr/bin/env python3
"""Times one assessment of a real spoken word end to end against the floor that no assessment with
this model can go below.

Assessment: the host started as "phonetta" in a bin folder laid out as an installation (the private
runtime, assess.py, vocab.json, the real phone recogniser installed in the models folder), with one
framed request: "clubs", cut from a real card reading (pocketsphinx-testdata) as WebM/Opus, scored
against its own IPA. The figures say whether the second listening pass ran (it runs when a phone
differs).

Floor, measured in the same run: the same interpreter importing numpy and onnxruntime and loading
the same model into an inference session with the assessor's options, plus ffmpeg decoding the
same recording with the assessor's own converter arguments.

The two are run alternately ROUNDS times; the medians are compared. Target: at most 1.3 times the
floor.

Usage: bench/pronunciation.py   (after set-up and a build)
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "assessor"), os.path.join(ROOT, "tools", "bench"), os.path.join(ROOT, "tools", "pronunciation")]

import assess  # noqa: E402
import spoken  # noqa: E402
from assessor import alternate, report  # noqa: E402

ROUNDS = 15
TARGET = 1.3
READING = "seven of clubs"
WORD, IPA = "clubs", "ˈklʌbz"
# Where the host's recogniser hears "clubs" in the reading (0.88 s to 1.34 s), so that the benchmark
# needs no recogniser run of its own; spoken.cut_word adds its margins and silence around it.
WORD_TIMES = [["seven", 0.0, 0.6, 1.0], ["of", 0.6, 0.88, 1.0], ["clubs", 0.88, 1.34, 1.0]]
LOAD = ("import sys, numpy, onnxruntime as ort\n"
        "options = ort.SessionOptions(); options.intra_op_num_threads = 2; options.inter_op_num_threads = 1\n"
        "ort.InferenceSession(sys.argv[1], sess_options=options, providers=['CPUExecutionProvider'])\n")


def settings():
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/pronunciation/paths.sh"; echo "$BUILD"; '
              f'echo "$TEST_PRONUNCIATION_MODEL"; bash "{ROOT}/tools/setup.d/30-assessor.sh" --print-path')
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return out[0], out[1], out[2]


def installation(work):
    """Lays out an installation of the test build in work: phonetta, the assessor and the converter
    in its bin folder, the private runtime, the real phone model in the models folder. Returns the
    bin folder, the installed model and the environment that keeps the assessor's temporary folders
    in work."""
    build, model, runtime = settings()
    for needed in (os.path.join(build, "host", "murmelo-test"), model, os.path.join(runtime, "python", "bin", "python3")):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: run tools/setup.sh and tools/build.sh first")
    binary = os.path.join(work, "bin")
    models = os.path.join(work, "data", "models")
    temporary = os.path.join(work, "tmp")
    for folder in (binary, models, temporary):
        os.makedirs(folder)
    shutil.copy(os.path.join(build, "host", "murmelo-test"), os.path.join(binary, "phonetta"))
    for name in ("assess.py", "vocab.json"):
        shutil.copy(os.path.join(ROOT, "assessor", name), binary)
    os.symlink("/usr/bin/ffmpeg", os.path.join(binary, "ffmpeg"))
    os.symlink(runtime, os.path.join(binary, "ipa-runtime"))
    installed = os.path.join(models, assess.MODEL_FILE)
    shutil.copy(model, installed)
    return binary, installed, dict(os.environ, TMPDIR=temporary)


def main():
    with tempfile.TemporaryDirectory(prefix="bench-pronunciation-") as work:
        binary, installed, env = installation(work)
        interpreter = os.path.join(binary, "ipa-runtime", "python", "bin", "python3")

        recording = os.path.join(work, "word.webm")
        source = os.path.join(spoken.TESTDATA, spoken.READINGS[READING][0])
        audio, _ = spoken.cut_word(source, WORD_TIMES, WORD, recording)
        body = json.dumps({"variants": [IPA], "audio": base64.b64encode(audio).decode()}).encode()
        request = struct.pack("<I", len(body)) + body
        decoded = os.path.join(work, "decoded.wav")

        assessment_command = [os.path.join(binary, "phonetta")]
        load_command = [interpreter, "-I", "-c", LOAD, installed]
        decode_command = ["/usr/bin/ffmpeg"] + assess.converter_arguments(recording, decoded)

        reply, (assessment, loaded, converted, floor) = alternate(
            ROUNDS, assessment_command, request, env, load_command, decode_command, decoded)
        result = json.loads(reply[4:])
        if "error" in result:
            raise SystemExit(f"unexpected reply: {result}")

    both_passes = any(not cell["match"] for cell in result["alignment"])
    print(f"word: \"{WORD}\" /{IPA}/, {len(audio)} bytes of WebM/Opus; reply score {result['score']}, "
          f"{'both listening passes' if both_passes else 'one listening pass'}")
    report("one word assessment through phonetta (real model)", ROUNDS,
           [("floor, import numpy + onnxruntime, load the model", loaded),
            ("floor, ffmpeg decoding the word", converted), ("floor, both", floor),
            ("assessment end to end through phonetta", assessment)], assessment, floor, TARGET)


if __name__ == "__main__":
    main()
