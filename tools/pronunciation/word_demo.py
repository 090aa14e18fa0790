"""The main job's pronunciation assessment: a real spoken word, cut from a real reading at the
times that the installed host's recogniser gives, scored through "phonetta" as the extension's
pronunciation host would be reached, and shown readably.

Usage: word_demo.py BIN_FOLDER RUNTIME_FOLDER MODEL_FILE
BIN_FOLDER holds the installed test build as "murmelo" with the English test model installed. What
an installation's setup would have put there is added when missing: the host again as "phonetta",
the assessor with its vocabulary, the private runtime (RUNTIME_FOLDER, holding python/bin/python3)
and the pronunciation model (MODEL_FILE) in the models folder."""

import base64
import os
import shutil
import sys
import tempfile
import time

import spoken

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
READING = "seven of clubs"
WORD, IPA = "clubs", "ˈklʌbz"
OTHER = "ˈwiθ"  # "with": other vowels and consonants


def complete(bin_folder, runtime, model):
    """Adds what setup would have installed for the pronunciation host, where it is missing."""
    places = {
        os.path.join(bin_folder, "phonetta"): lambda path: shutil.copy(os.path.join(bin_folder, "murmelo"), path),
        os.path.join(bin_folder, "assess.py"): lambda path: shutil.copy(os.path.join(ROOT, "assessor", "assess.py"),
                                                                         path),
        os.path.join(bin_folder, "vocab.json"): lambda path: shutil.copy(os.path.join(ROOT, "assessor", "vocab.json"),
                                                                          path),
        os.path.join(bin_folder, "ipa-runtime"): lambda path: os.symlink(runtime, path),
        os.path.join(os.path.dirname(bin_folder), "data", "models", "pronunciation-xlsr-v2.onnx"):
            lambda path: shutil.copy(model, path),
    }
    for path, make in places.items():
        if not os.path.lexists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            make(path)


def main(bin_folder, runtime, model):
    complete(bin_folder, runtime, model)
    recording = os.path.join(spoken.TESTDATA, spoken.READINGS[READING][0])
    words = spoken.word_times(os.path.join(bin_folder, "murmelo"), "test-tiny.en", recording, READING)
    phonetta = [os.path.join(bin_folder, "phonetta")]
    with tempfile.TemporaryDirectory(prefix="word-demo-") as work:
        audio, (start, end) = spoken.cut_word(recording, words, WORD, os.path.join(work, "word.webm"))
    encoded = base64.b64encode(audio).decode()
    print(f"\npronunciation: \"{WORD}\" cut from the reading \"{READING}\" ({os.path.basename(recording)}) "
          f"at {start:.2f} s to {end:.2f} s, where the host heard it; {len(audio)} bytes of WebM/Opus")
    started = time.monotonic()
    reply = spoken.ask(phonetta, {"variants": [IPA], "audio": encoded})[-1]
    took = time.monotonic() - started
    print(spoken.assessment_text(WORD, IPA, reply))
    print(f"  (assessed through phonetta in {took:.2f} s)")
    other = spoken.ask(phonetta, {"variants": [OTHER], "audio": encoded})[-1]
    shown = other.get("error") or ("withheld" if other["score"] is None else other["score"])
    matched = sum(cell["match"] for cell in other.get("alignment", []))
    print(f"the same recording against /{OTHER}/ (\"with\"): score {shown}, "
          f"{matched} of {len(other.get('alignment', []))} cells matched")
    if "error" in reply or not any(cell["match"] for cell in reply["alignment"]):
        sys.exit("the word was not recognised")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: word_demo.py BIN_FOLDER RUNTIME_FOLDER MODEL_FILE")
    main(*sys.argv[1:])
