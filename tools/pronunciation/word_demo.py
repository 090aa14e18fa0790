"""The main job's pronunciation assessment: a real spoken word, cut from a real reading at the
times that the installed host's recogniser gives, scored through the registered pronunciation host
("phonetta") with the model that setup installed, and shown readably. Standard library only."""

import base64
import os
import sys
import tempfile
import time

import spoken

READING = "seven of clubs"
WORD, IPA = "clubs", "ˈklʌbz"
OTHER = "ˈwiθ"  # "with": other vowels and consonants


def main(murmelo, phonetta, env):
    """murmelo: the installed Whisper host, with the English test model installed; phonetta: the
    installed pronunciation host."""
    recording = os.path.join(spoken.TESTDATA, spoken.READINGS[READING][0])
    words = spoken.word_times(murmelo, "test-tiny.en", recording, READING, env)
    with tempfile.TemporaryDirectory(prefix="word-demo-") as work:
        audio, (start, end) = spoken.cut_word(recording, words, WORD, os.path.join(work, "word.webm"))
    encoded = base64.b64encode(audio).decode()
    print(f"\npronunciation: \"{WORD}\" cut from the reading \"{READING}\" ({os.path.basename(recording)}) "
          f"at {start:.2f} s to {end:.2f} s, where the host heard it; {len(audio)} bytes of WebM/Opus")
    started = time.monotonic()
    reply = spoken.ask([phonetta], {"variants": [IPA], "audio": encoded}, env)[-1]
    took = time.monotonic() - started
    print(spoken.assessment_text(WORD, IPA, reply))
    print(f"  (assessed through {os.path.basename(phonetta)} in {took:.2f} s)")
    other = spoken.ask([phonetta], {"variants": [OTHER], "audio": encoded}, env)[-1]
    shown = other.get("error") or ("withheld" if other["score"] is None else other["score"])
    matched = sum(cell["match"] for cell in other.get("alignment", []))
    print(f"the same recording against /{OTHER}/ (\"with\"): score {shown}, "
          f"{matched} of {len(other.get('alignment', []))} cells matched")
    if "error" in reply or not any(cell["match"] for cell in reply["alignment"]):
        sys.exit("the word was not recognised")
