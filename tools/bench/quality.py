#!/usr/bin/env python3
"""How far the pronunciation scores agree with expert raters on real learner speech.

The assessor runs as the launcher runs it: the test build of the host started as "phonetta" in a
bin folder laid out as an installation (the private runtime, assess.py, vocab.json, the converter,
the phone model in the models folder), one process and one framed request per word, two at a time.
The words are single-word clips of Mandarin-speaking learners with the judgements of five experts
(../shared/speech/speechocean762-train; see its README and tools/pronunciation/agreement.py): a
fixed seeded sample of PER_SPEAKER clips of every speaker, or every clip with --all.

Rows: the Pearson correlation of the score with the experts' median word accuracy (where a score
stands); the share of withheld scores on perfect and on poor words; the AUC of perfect against poor
words (withheld ranked lowest); the share of the phones the experts' majority marked that the reply
shows not matched, and the same share among the phones every expert passed; and one assessment's
time against its floor (the interpreter's start with numpy and ONNX Runtime loading the model, plus
the converter decoding the word), measured in turns on a few clips.

The scorer of the carried model was fitted on these speakers, so these figures are its fit; how
well it carries over to speakers it has not heard is what tools/pronunciation/calibrate.py reports,
fold by fold.

Usage: quality.py [--all | --per-speaker N]   (after set-up and a build)
"""

import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "assessor"), os.path.join(ROOT, "tools", "bench"),
                os.path.join(ROOT, "tools", "pronunciation")]

import agreement  # noqa: E402
import assess  # noqa: E402
from assessor import alternate  # noqa: E402
from pronunciation import LOAD, installation  # noqa: E402
from timing import report  # noqa: E402

PER_SPEAKER = 20
SAMPLE_SEED = 11
TIMED_CLIPS = 5
TIMING_ROUNDS = 5
TIME_TARGET = 1.3


def sample(rows, per_speaker):
    """A fixed seeded sample of per_speaker clips of every speaker (all of a speaker's when fewer)."""
    if per_speaker is None:
        return rows
    rng = np.random.default_rng(SAMPLE_SEED)
    by_speaker = {}
    for row in rows:
        by_speaker.setdefault(row["speaker"], []).append(row)
    chosen = []
    for speaker in sorted(by_speaker):
        own = by_speaker[speaker]
        picks = sorted(rng.choice(len(own), size=min(per_speaker, len(own)), replace=False))
        chosen += [own[index] for index in picks]
    return chosen


def request(row):
    with open(os.path.join(agreement.CORPUS, row["clip"]), "rb") as stream:
        audio = stream.read()
    body = json.dumps({"variants": [row["ipa"]], "audio": base64.b64encode(audio).decode()}).encode()
    return struct.pack("<I", len(body)) + body


def assessed(command, env, row):
    reply = subprocess.run(command, input=request(row), capture_output=True, env=env, check=True).stdout
    result = json.loads(reply[4:])
    if "error" in result:
        return row, None, None
    flagged = [not cell["match"] for cell in result["alignment"] if cell["target"] is not None]
    return row, result["score"], flagged


def main(arguments):
    per_speaker = PER_SPEAKER
    if arguments == ["--all"]:
        per_speaker = None
    elif len(arguments) == 2 and arguments[0] == "--per-speaker":
        per_speaker = int(arguments[1])
    elif arguments:
        sys.exit("usage: quality.py [--all | --per-speaker N]")
    rows = agreement.words()
    if rows is None:
        print(f"skipped: no learner speech at {agreement.CORPUS} (the project does not carry it)")
        return
    chosen = sample(rows, per_speaker)
    with tempfile.TemporaryDirectory(prefix="bench-quality-") as work:
        binary, installed, env = installation(work)
        command = [os.path.join(binary, "phonetta")]

        print(f"assessing {len(chosen)} clips of {len({row['speaker'] for row in chosen})} speakers, "
              f"one phonetta process each, two at a time …", flush=True)
        started = time.perf_counter()
        judged = []
        with ThreadPoolExecutor(2) as pool:
            for done, item in enumerate(pool.map(lambda row: assessed(command, env, row), chosen), 1):
                judged.append(item)
                if done % 500 == 0:
                    print(f"  {done} of {len(chosen)}", flush=True)
        print(f"  done in {time.perf_counter() - started:.0f} s")

        # One assessment's time against its floor, in turns, on a few clips of the sample.
        interpreter = os.path.join(binary, "ipa-runtime", "python", "bin", "python3")
        ratios, projects, floors = [], [], []
        for row in chosen[::max(1, len(chosen) // TIMED_CLIPS)][:TIMED_CLIPS]:
            decoded = os.path.join(work, "decoded.wav")
            _, (assessment, _, _, floor) = alternate(
                TIMING_ROUNDS, command, request(row), env, [interpreter, "-I", "-c", LOAD, installed],
                ["/usr/bin/ffmpeg"] + assess.converter_arguments(os.path.join(agreement.CORPUS, row["clip"]), decoded),
                decoded)
            projects.append(assessment)
            floors.append(floor)
            ratios.append(assessment / floor)

    values = agreement.figures(judged)
    print(agreement.line("sample" if per_speaker else "every clip", values))
    scope = f"{len(judged)} learner words"
    rows_out = [
        ("Pearson with the experts' median word accuracy", "pearson", f"{values['pearson']:.3f}"),
        ("withheld scores, expert-perfect words", "withheld_perfect", f"{100 * values['withheld_perfect']:.1f} %"),
        ("withheld scores, expert-poor words", "withheld_poor", f"{100 * values['withheld_poor']:.1f} %"),
        ("AUC, perfect against poor words", "auc", f"{values['auc']:.3f}"),
        ("expert-marked phones shown not matched", "flagged_marked", f"{100 * values['flagged_marked']:.1f} %"),
        ("expert-passed phones shown not matched", "flagged_passed", f"{100 * values['flagged_passed']:.1f} %"),
    ]
    for figure, key, shown in rows_out:
        relation, bound = agreement.TARGETS.get(key, ("-", None))
        report(f"quality: {figure}", shown, scope, values[key], "-" if bound is None else f"{relation} {bound}")
    ratio = statistics.median(ratios)
    report("quality: one learner word's assessment against its floor", f"{1000 * statistics.median(projects):.1f} ms",
           f"{1000 * statistics.median(floors):.1f} ms floor", ratio, f"<= {TIME_TARGET}")


if __name__ == "__main__":
    main(sys.argv[1:])
