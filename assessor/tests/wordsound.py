"""Synthetic "words" for the stand-in recogniser: one pure tone per phone.

A word is a list of segments (symbol, blocks): the tone of that phone's class
for a whole number of 320-sample blocks, or silence for symbol None. Each tone
starts at a block boundary, so on the assessor's first pass (whose frames lie
on the block grid) every frame holds one tone, and a one-block tone is heard;
on the second pass, half a frame later, that tone fills two frames by half and
is heard as nothing.
"""

import subprocess

import numpy as np

import assessor_harness  # noqa: F401  (puts tools/ on the import path)
from make_standin_model import tone_table

SAMPLE_RATE = 16000
BLOCK = 320
LEVEL = 0.3  # well inside 16 bits, and well above the assessor's activity floor


def samples(segments, vocab, level=LEVEL):
    """The word as signed 16-bit samples."""
    tones = tone_table(vocab)
    parts = []
    for symbol, blocks in segments:
        times = np.arange(blocks * BLOCK) / SAMPLE_RATE
        if symbol is None:
            parts.append(np.zeros(len(times)))
        else:
            parts.append(level * np.sin(2 * np.pi * tones[symbol] * times))
    return np.round(np.concatenate(parts) * 32767).astype(np.int16)


def tone(symbol, count, vocab, level=LEVEL):
    """count samples of one phone's tone, starting at phase 0."""
    times = np.arange(count) / SAMPLE_RATE
    return np.round(level * np.sin(2 * np.pi * tone_table(vocab)[symbol] * times) * 32767).astype(np.int16)


def webm(pcm, path):
    """Encodes 16 kHz mono samples as WebM/Opus with the real ffmpeg, as a browser records."""
    subprocess.run(
        ["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "s16le", "-ar", str(SAMPLE_RATE), "-ac", "1",
         "-i", "pipe:0", "-c:a", "libopus", "-b:a", "64k", "-f", "webm", path],
        input=np.asarray(pcm, dtype="<i2").tobytes(), check=True)
    with open(path, "rb") as stream:
        return stream.read()
