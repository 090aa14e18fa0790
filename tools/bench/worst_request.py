#!/usr/bin/env python3
"""Times the costliest request that the assessor accepts, with the carried phone model and its scorer:
twelve variants of 120 phones each (every character a phone) against 7.7 s of continuous real speech
(LibriVox readings of pocketsphinx-testdata, joined), which trimming keeps whole, just under its 8 s.

The private runtime's interpreter is started on assess.py as the launcher starts it, ROUNDS times; the
figures are each run's seconds, their median and the median processor time (which a shared machine
inflates less), and the reply's score. Then the same request is taken apart in this process: the
processor time of the model's two listenings and of the scoring.

Usage: worst_request.py [ASSESS_PY]   (after set-up; ASSESS_PY defaults to the project's assessor)
"""

import base64
import importlib.util
import json
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tools", "pronunciation")]

import spoken  # noqa: E402

assess = None  # the assessor measured, loaded by main

ROUNDS = 3
SECONDS = 7.7
READINGS = ["librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
            "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
            "librivox/sense_and_sensibility_01_austen_64kb-0930.wav"]


def settings():
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/pronunciation/paths.sh"; '
              f'echo "$TEST_PRONUNCIATION_MODEL"; bash "{ROOT}/tools/setup.d/30-assessor.sh" --print-path')
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return out[0], out[1]


def speech():
    """SECONDS of the readings joined, without the silence at their ends, as 16-bit samples."""
    parts = []
    for reading in READINGS:
        with wave.open(os.path.join(spoken.TESTDATA, reading)) as stream:
            pcm = np.frombuffer(stream.readframes(stream.getnframes()), dtype="<i2")
        start, end = assess.active_span(pcm.astype(np.float32) / 32768)
        parts.append(pcm[start + 6 * assess.BLOCK:end - 7 * assess.BLOCK])
    return np.concatenate(parts)[:round(SECONDS * assess.SAMPLE_RATE)]


def variants():
    """Twelve strings of 120 one-character phones, consonants and vowels in turns, seeded."""
    single = sorted(phone for phone in assess.PHONES if len(phone) == 1 and phone in assess.VOCAB)
    vowels = [phone for phone in single if phone in assess.VOWELS]
    consonants = [phone for phone in single if phone not in assess.VOWELS]
    rng = np.random.default_rng(3)
    made = []
    for _ in range(assess.MAX_VARIANTS):
        made.append("".join(rng.choice(vowels if k % 3 == 1 else consonants)
                            for k in range(assess.MAX_VARIANT_CHARACTERS)))
    return made


def main(script):
    global assess
    specification = importlib.util.spec_from_file_location("assess", script)
    assess = importlib.util.module_from_spec(specification)
    specification.loader.exec_module(assess)
    with open(os.path.join(ROOT, "assessor", "vocab.json"), encoding="utf-8") as stream:
        assess.load_vocabulary(stream.read())
    model, runtime = settings()
    with tempfile.TemporaryDirectory(prefix="bench-worst-") as work:
        binary, temporary = os.path.join(work, "bin"), os.path.join(work, "tmp")
        os.makedirs(binary)
        os.makedirs(temporary)
        shutil.copy(script, os.path.join(binary, "assess.py"))
        shutil.copy(os.path.join(ROOT, "assessor", "vocab.json"), binary)
        os.symlink("/usr/bin/ffmpeg", os.path.join(binary, "ffmpeg"))
        samples = speech()
        recording = os.path.join(work, "speech.webm")
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "s16le", "-ar", "16000", "-ac", "1",
                        "-i", "pipe:0", "-c:a", "libopus", "-b:a", "64k", "-f", "webm", recording],
                       input=samples.astype("<i2").tobytes(), check=True)
        with open(recording, "rb") as stream:
            audio = stream.read()
        request = {"variants": variants(), "audio": base64.b64encode(audio).decode()}
        body = json.dumps(request).encode()
        command = [os.path.join(runtime, "python", "bin", "python3"), "-I", os.path.join(binary, "assess.py"),
                   "--model", model]
        times, processor = [], []
        for _ in range(ROUNDS):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            completed = subprocess.run(command, input=struct.pack("<I", len(body)) + body, capture_output=True,
                                       env=dict(os.environ, TMPDIR=temporary), check=True)
            times.append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            processor.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        reply = json.loads(completed.stdout[4:])
        if "error" in reply:
            raise SystemExit(f"unexpected reply: {reply}")

        decoded = assess.decode_recording(audio, "/usr/bin/ffmpeg")
        values = decoded.astype(np.float32) / np.float32(32768.0)
        start, end = assess.active_span(values)
        normalised = assess.normalise(values[start:end])
        session = assess.open_session(model)
        began = time.process_time()
        first, second, embeddings = assess.carried_listenings(session, normalised)
        listened = time.process_time()
        assess.carried_scorer(session).assess(assess.usable_variants(request["variants"]), first, second, embeddings)
        scored = time.process_time()

    print(f"request: {len(request['variants'])} variants of {len(request['variants'][0])} phones, "
          f"{len(decoded) / assess.SAMPLE_RATE:.2f} s of speech ({(end - start) / assess.SAMPLE_RATE:.2f} s trimmed, "
          f"{len(first)} frames); reply score {reply['score']}")
    print(f"  end to end, {ROUNDS} runs: " + ", ".join(f"{seconds:.2f} s" for seconds in times)
          + f"; median {statistics.median(times):.2f} s, processor time {statistics.median(processor):.2f} s "
          f"(load average {os.getloadavg()[0]:.1f})")
    print(f"  in one process, processor time: both listenings {listened - began:.2f} s, "
          f"scoring {scored - listened:.2f} s")


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit("usage: worst_request.py [ASSESS_PY]")
    main(os.path.abspath(sys.argv[1]) if len(sys.argv) == 2 else os.path.join(ROOT, "assessor", "assess.py"))
