#!/usr/bin/env python3
"""How far the pronunciation scores agree with expert raters on real learner speech, where a learner
records.

The words are single-word clips of Mandarin-speaking learners with the judgements of five experts
(../shared/speech/speechocean762-train; see its README and tools/pronunciation/agreement.py).

Held out, with targets: the carried scorer is fitted again fold by fold (tools/pronunciation/
calibrate.py), and each fold's fit is measured on speakers it never heard, and apart on words and
speakers it never saw. The same folds measure a seeded selection of the clips in each recording
condition of a learner's browser (tools/pronunciation/conditions.py: silence around the word, a
quiet or a clipped microphone, room noise, a low bitrate, a 16 kHz microphone) against the clips as
cut: AUC within 0.02, the median score of expert-perfect words within 5 points, nothing more
withheld.

Through the installed host, without targets (the shipped scorer was fitted on these speakers, so
these rows show its fit and that the real path gives what the calibration computes): the host's
test build started as "phonetta" in a bin folder laid out as an installation (the private runtime,
assess.py, vocab.json, the converter, the phone model in the models folder), one process and one
framed request per word, two at a time, on a fixed seeded sample of PER_SPEAKER clips of every
speaker (every clip with --all) and on the conditions' selection in each condition; then native
words said alone (tools/pronunciation/native.py, where installed); and one assessment's time against
its floor (the interpreter's start with numpy and ONNX Runtime loading the model, plus the converter
decoding the word), measured in turns on a few clips.

A reply whose score is withheld flags no phone; an assessment that fails counts apart, never as
withheld.

Usage: quality.py [--all | --per-speaker N]   (after set-up and a build)
"""

import base64
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# The fits are many small matrix products, where the BLAS library's threads only contend with
# each other; the folds run in processes of their own instead. Set before numpy loads it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "assessor"), os.path.join(ROOT, "tools", "bench"),
                os.path.join(ROOT, "tools", "pronunciation")]

import agreement  # noqa: E402
import assess  # noqa: E402
import calibrate  # noqa: E402
import conditions  # noqa: E402
from assessor import alternate  # noqa: E402
from pronunciation import LOAD, installation  # noqa: E402
from timing import report  # noqa: E402

PER_SPEAKER = 20
SAMPLE_SEED = 11
TIMED_CLIPS = 5
TIMING_ROUNDS = 5
TIME_TARGET = 1.3
CONDITION_AUC_DROP = 0.02
CONDITION_MEDIAN_DROP = 5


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


def request(path, ipa):
    with open(path, "rb") as stream:
        audio = stream.read()
    body = json.dumps({"variants": [ipa], "audio": base64.b64encode(audio).decode()}).encode()
    return struct.pack("<I", len(body)) + body


def assessed(command, env, row, path):
    """(row, score or None, flagged or None, failed) of one word through the installed host."""
    completed = subprocess.run(command, input=request(path, row["ipa"]), capture_output=True, env=env)
    try:
        reply = json.loads(completed.stdout[4:])
    except ValueError:
        return row, None, None, True
    if "error" in reply:
        return row, None, None, True
    score, flagged = agreement.reading(reply, len(assess.reference(row["ipa"]).phones))
    return row, score, flagged, False


def through_host(command, env, items, what):
    """Figures of (row, recording) items assessed through the host, two at a time."""
    print(f"assessing {len(items)} {what} through phonetta, one process each, two at a time …", flush=True)
    started = time.perf_counter()
    with ThreadPoolExecutor(2) as pool:
        results = list(pool.map(lambda item: assessed(command, env, *item), items))
    print(f"  done in {time.perf_counter() - started:.0f} s", flush=True)
    failed = sum(1 for *_, failure in results if failure)
    return agreement.figures([(row, score, flagged) for row, score, flagged, failure in results if not failure], failed)


def percent(value):
    return f"{100 * value:.1f} %"


def report_held_out(figures):
    """The held-out rows, against the goals."""
    for scope, key, title in (("speakers held out", "speakers", "speakers the fitting never heard"),
                              ("words and speakers held out", "words", "words and speakers the fitting never saw")):
        values = figures[key]
        where = f"{values['words']} learner words, 5 folds"
        shown = {"pearson": f"{values['pearson']:.3f}", "auc": f"{values['auc']:.3f}",
                 "withheld_perfect": percent(values["withheld_perfect"]),
                 "flagged_marked": percent(values["flagged_marked"]),
                 "flagged_passed": percent(values["flagged_passed"]),
                 "band_error": "bands " + "/".join(f"{values['bands'][b]:.0f}" for b in agreement.BANDS),
                 "poor_high": percent(values["poor_high"])}
        names = {"pearson": "Pearson with the experts' median word accuracy", "auc": "AUC, perfect against poor words",
                 "withheld_perfect": "withheld scores, expert-perfect words",
                 "flagged_marked": "expert-marked phones shown not matched",
                 "flagged_passed": "expert-passed phones shown not matched",
                 "band_error": "largest distance of a band's median score from ten times its middle",
                 "poor_high": f"expert-poor words scoring {agreement.POOR_HIGH} or more"}
        keys = list(names) if key == "speakers" else ["pearson", "auc", "band_error", "poor_high"]
        for name in keys:
            relation, bound = agreement.TARGETS[name]
            report(f"quality, {title}: {names[name]}", shown[name], where, values[name], f"{relation} {bound}")
    values = figures["speakers"]
    report(f"quality, speakers the fitting never heard: expert-perfect words scoring below {agreement.POOR_HIGH}",
           percent(values["perfect_low"]), f"{values['words']} learner words, 5 folds", values["perfect_low"], "-")
    auc_gap = figures["words"]["auc"] - figures["speakers"]["auc"]
    report("quality: AUC on unseen words against unseen speakers", f"{figures['words']['auc']:.3f}",
           f"{figures['speakers']['auc']:.3f}", auc_gap, f">= -{CONDITION_AUC_DROP}")


def report_conditions(figures, scope, targets):
    """Rows per recording condition against the clips as cut: AUC, perfect words' median score and
    the share withheld on them (with targets, three rows; without, one)."""
    plain = figures[conditions.PLAIN.name]
    for condition in conditions.CONDITIONS[1:]:
        values = figures[condition.name]
        shown = (f"AUC {values['auc']:.3f}, perfect/poor median {values['median_perfect']:.0f}/"
                 f"{values['median_poor']:.0f}, withheld on perfect {percent(values['withheld_perfect'])}, "
                 f"passed phones flagged {percent(values['flagged_passed'])}")
        as_cut = (f"as cut: AUC {plain['auc']:.3f}, {plain['median_perfect']:.0f}/{plain['median_poor']:.0f}, "
                  f"{percent(plain['withheld_perfect'])}, {percent(plain['flagged_passed'])}")
        title = f"quality, {scope}: {condition.title}"
        if not targets:
            report(title, shown, as_cut, values["auc"] - plain["auc"], "-")
            continue
        report(f"{title}: AUC against as cut", shown, as_cut, values["auc"] - plain["auc"], f">= -{CONDITION_AUC_DROP}")
        report(f"{title}: perfect words' median score against as cut", f"{values['median_perfect']:.0f}",
               f"{plain['median_perfect']:.0f}", values["median_perfect"] - plain["median_perfect"],
               f">= -{CONDITION_MEDIAN_DROP}")
        report(f"{title}: more withheld on perfect words than as cut", percent(values["withheld_perfect"]),
               percent(plain["withheld_perfect"]), values["withheld_perfect"] - plain["withheld_perfect"], "<= 0")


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
    selection = conditions.selection(rows)
    with tempfile.TemporaryDirectory(prefix="bench-quality-") as work:
        binary, installed, env = installation(work)
        command = [os.path.join(binary, "phonetta")]

        print("fitting the scorer fold by fold and measuring what each fold never saw …", flush=True)
        _, _, held = calibrate.held_out(installed, lambda text: print("  " + text, flush=True))

        sampled = through_host(command, env, [(row, os.path.join(agreement.CORPUS, row["clip"])) for row in chosen],
                               f"clips of {len({row['speaker'] for row in chosen})} speakers")
        in_condition = {}
        for condition in conditions.CONDITIONS:
            folder = os.path.join(work, condition.name)
            os.makedirs(folder)
            items = [(row, conditions.make(os.path.join(agreement.CORPUS, row["clip"]), condition.name,
                                           os.path.join(folder, os.path.basename(row["clip"]))))
                     for row in selection]
            in_condition[condition.name] = through_host(command, env, items, f"selected clips {condition.title}")
        native = native_figures(command, env, work)

        # One assessment's time against its floor, in turns, on a few clips of the sample.
        interpreter = os.path.join(binary, "ipa-runtime", "python", "bin", "python3")
        ratios, projects, floors = [], [], []
        for row in chosen[::max(1, len(chosen) // TIMED_CLIPS)][:TIMED_CLIPS]:
            decoded = os.path.join(work, "decoded.wav")
            clip = os.path.join(agreement.CORPUS, row["clip"])
            _, (assessment, _, _, floor) = alternate(
                TIMING_ROUNDS, command, request(clip, row["ipa"]), env, [interpreter, "-I", "-c", LOAD, installed],
                ["/usr/bin/ffmpeg"] + assess.converter_arguments(clip, decoded), decoded)
            projects.append(assessment)
            floors.append(floor)
            ratios.append(assessment / floor)

    for name, values in [("speakers held out", held["speakers"]), ("words and speakers held out", held["words"])] + [
            (f"held out, {c.name}", held[c.name]) for c in conditions.CONDITIONS]:
        print(agreement.line(name, values))
    print(agreement.line("through phonetta, sample", sampled))
    for condition in conditions.CONDITIONS:
        print(agreement.line(f"through phonetta, {condition.name}", in_condition[condition.name]))

    report_held_out(held)
    report_conditions(held, "held out", True)
    scope = f"{sampled['words']} learner words, fitted on"
    for figure, key, shown in (
            ("Pearson with the experts' median word accuracy", "pearson", f"{sampled['pearson']:.3f}"),
            ("AUC, perfect against poor words", "auc", f"{sampled['auc']:.3f}"),
            ("withheld scores, expert-perfect words", "withheld_perfect", percent(sampled["withheld_perfect"])),
            ("withheld scores, expert-poor words", "withheld_poor", percent(sampled["withheld_poor"])),
            ("expert-passed phones shown not matched", "flagged_passed", percent(sampled["flagged_passed"]))):
        report(f"quality, through phonetta (fitted on): {figure}", shown, scope, sampled[key], "-")
    report("quality, through phonetta: assessments that failed", str(sampled["failed"] + sum(
        values["failed"] for values in in_condition.values())), "every assessment", 0.0, "<= 0")
    report_conditions(in_condition, "through phonetta (fitted on)", False)
    if native is not None:
        report("quality: native words said alone", f"withheld {percent(native['withheld'])}, median "
               f"{native['median']:.0f}, phones not matched {percent(native['flagged'])}",
               f"{native['words']} words", native["median"], "-")
    ratio = statistics.median(ratios)
    report("quality: one learner word's assessment against its floor", f"{1000 * statistics.median(projects):.1f} ms",
           f"{1000 * statistics.median(floors):.1f} ms floor", ratio, f"<= {TIME_TARGET}")


def native_figures(command, env, work):
    """Withheld share, median score and share of phones not matched of native words said alone, or
    None where the set is not installed."""
    try:
        import native  # noqa: PLC0415 - beside calibrate, in tools/pronunciation
    except ImportError:
        return None
    words = native.words()
    if not words:
        print(f"native words: {native.missing()}")
        return None
    folder = os.path.join(work, "native")
    os.makedirs(folder)
    items = [({"ipa": ipa, "word": word}, native.recording(path, os.path.join(folder, f"{index}.webm")))
             for index, (path, word, ipa) in enumerate(words)]
    with ThreadPoolExecutor(2) as pool:
        results = list(pool.map(lambda item: assessed(command, env, *item), items))
    scores = [score for _, score, _, failed in results if not failed]
    flags = [flag for _, score, flagged, failed in results if not failed and flagged for flag in flagged]
    return {"words": len(results), "withheld": float(np.mean([score is None for score in scores])),
            "median": float(np.median([score for score in scores if score is not None])),
            "flagged": float(np.mean(flags)) if flags else math.nan}


if __name__ == "__main__":
    main(sys.argv[1:])
