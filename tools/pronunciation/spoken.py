"""Real spoken English for the pronunciation tests, the main job and the benchmark.

The recordings are Debian's pocketsphinx-testdata (16 kHz mono WAV with transcripts): spoken card
names and LibriVox readings. A single word is cut from a reading at the times that the host's own
recogniser gives it, and every recording reaches the assessor as a browser sends it, WebM with Opus.
Each IPA string here is written by hand, in the dictionary style the extension sends (General
American).
"""

import base64
import json
import os
import struct
import subprocess
import tempfile

TESTDATA = "/usr/share/pocketsphinx/test/data"

# Recording (relative to TESTDATA), what is said in it, and the IPA of all of it as one "word".
READINGS = {
    "ten of clubs": ("cards/001.wav", "ˈtɛnʌvˈklʌbz"),
    "seven of clubs": ("cards/003.wav", "ˈsɛvənʌvˈklʌbz"),
    "five five": ("cards/004.wav", "ˈfaɪvˈfaɪv"),
    "he was not an ill disposed young man": (
        "librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "hiwʌzˈnɑtənˈɪldɪˈspoʊzdˈjʌŋˈmæn"),
    "he might even have been made amiable himself": (
        "librivox/sense_and_sensibility_01_austen_64kb-0930.wav", "himaɪtˈivənhævbɪnˈmeɪdˈeɪmiəbəlhɪmˈsɛlf"),
}

# Words to cut from the readings: the reading, the word, its IPA.
WORDS = [
    ("ten of clubs", "ten", "ˈtɛn"),
    ("seven of clubs", "clubs", "ˈklʌbz"),
    ("he was not an ill disposed young man", "young", "ˈjʌŋ"),
    ("he was not an ill disposed young man", "man", "ˈmæn"),
    ("he might even have been made amiable himself", "made", "ˈmeɪd"),
    ("he might even have been made amiable himself", "himself", "hɪmˈsɛlf"),
]

# IPA of other words, with other vowels and consonants, to score the same recordings against.
OTHER_WORDS = {
    "ten": "ˈʃuz",
    "clubs": "ˈwiθ",
    "young": "ˈtʃiz",
    "man": "ˈʃɪp",
    "made": "ˈfɔɹk",
    "himself": "ˈbjutɪfəl",
    "five five": "ˈnaɪnˈnaɪn",
}

# Cut words keep this much of the recording on either side of the recogniser's word times, which
# are coarse, and get this much silence before and after, as a learner's recording of one word has.
MARGIN_SECONDS = 0.08
SILENCE_SECONDS = 0.3


def ffmpeg(*arguments, converter="ffmpeg"):
    subprocess.run([converter, "-nostdin", "-v", "error", "-y", *arguments], check=True)


def webm(source, output, start=None, end=None):
    """Encodes a recording, or the stretch of it from start to end seconds with silence around it,
    as WebM/Opus, as a browser records; returns the bytes."""
    stretch = []
    if start is not None:
        silence = int(SILENCE_SECONDS * 1000)
        stretch = ["-af", f"atrim={start:.3f}:{end:.3f},asetpts=PTS-STARTPTS,adelay={silence},"
                          f"apad=pad_dur={SILENCE_SECONDS}"]
    ffmpeg("-i", source, *stretch, "-ac", "1", "-ar", "48000", "-c:a", "libopus", "-b:a", "48k",
           "-f", "webm", output)
    with open(output, "rb") as stream:
        return stream.read()


def ask(command, request, env=None, timeout=600):
    """Sends one framed request to a host or assessor and returns every frame of its answer."""
    body = json.dumps(request).encode()
    # The request comes from a file, which never reports a hang-up: a pipe
    # closed after the request would tell the host that no one waits for the
    # answer.
    with tempfile.TemporaryFile() as framed:
        framed.write(struct.pack("<I", len(body)) + body)
        framed.seek(0)
        done = subprocess.run(command, stdin=framed, capture_output=True, check=True, env=env, timeout=timeout)
    frames, out = [], done.stdout
    while out:
        (length,) = struct.unpack("<I", out[:4])
        frames.append(json.loads(out[4:4 + length]))
        out = out[4 + length:]
    return frames


def word_times(murmelo, model, recording, transcript, env=None):
    """The timed words [text, start, end, confidence] that the host's recogniser hears in a recording."""
    with open(recording, "rb") as stream:
        audio = base64.b64encode(stream.read()).decode()
    reply = ask([murmelo], {"type": "compare", "model": model, "site": transcript, "audio": audio}, env)[-1]
    if "error" in reply:
        raise RuntimeError(f"the host could not time {recording}: {reply['error']}")
    return reply["words"]


def cut_word(recording, words, word, output):
    """Cuts the first timed word whose text is word (case and punctuation aside); returns its bytes
    and its (start, end) in the recording."""
    for text, start, end, _ in words:
        if "".join(c for c in text.lower() if c.isalpha()) == word:
            start, end = max(0.0, start - MARGIN_SECONDS), end + MARGIN_SECONDS
            return webm(recording, output, start, end), (start, end)
    raise LookupError(f"the recogniser did not hear {word!r} in {recording}: {[w[0] for w in words]}")


def assessment_text(word, ipa, reply):
    """A readable account of one assessment reply."""
    if "error" in reply:
        return f"{word} /{ipa}/: {reply['error']}"
    score = "withheld" if reply["score"] is None else reply["score"]
    lines = [f"{word} /{ipa}/: score {score}" + (" (partial)" if reply.get("partial") else "")]
    lines.append("  syllables: " + ", ".join(
        f"{s['ipa']} {'-' if s['score'] is None else s['score']}" for s in reply["syllables"]))
    lines.append("  expected  heard")
    for cell in reply["alignment"]:
        mark = "uncertain" if cell.get("uncertain") else ("match" if cell["match"] else "differs")
        lines.append(f"  {cell['target'] or '(extra)':<9} {cell['detected'] or '(none)':<9} {mark}")
    return "\n".join(lines)
