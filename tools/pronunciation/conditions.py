"""The conditions a learner records a word in, made reproducibly from a clip of the corpus.

The corpus's clips are cut tight from studio-quiet readings. A learner's word comes from a browser:
silence before and after it, a laptop microphone that is quiet or loud and clipped, a room with
noise, Opus at the browser's bitrate or at another sampling rate. Each condition here alters the
clip's decoded signal in numpy (seeded, so the same clip always gives the same bytes) and encodes it
again as WebM/Opus as a browser would. The calibration measures on these, and the quality benchmark
sends them through the installed host.

The calibration fits on the clips as cut and on each clip once more in the varied condition: one
alteration of the same kinds, drawn from the clip's own seed over wider ranges, so that the scorer
learns what a room and a microphone do to the evidence without being fitted on the measured
conditions themselves.
"""

import os
import subprocess
import zlib
from collections import namedtuple

import numpy as np

RATE = 48000
Condition = namedtuple("Condition", "name title bitrate encode_rate")

PLAIN = Condition("plain", "as cut (Opus 32 kb/s)", None, None)
CONDITIONS = (
    PLAIN,
    Condition("padded", "0.7 s of silence before and 0.8 s after", "32k", RATE),
    Condition("quiet", "a quiet microphone (-24 dB)", "32k", RATE),
    Condition("clipped", "a loud microphone, clipped (peaks 12 dB over full scale)", "32k", RATE),
    Condition("noisy", "pink room noise 20 dB below the speech", "32k", RATE),
    Condition("opus16", "Opus at 16 kb/s", "16k", RATE),
    Condition("narrow", "a 16 kHz microphone (Opus at 16 kHz)", "32k", 16000),
)
# What the scorer is fitted on besides the clips as cut: each clip altered once, in a way drawn from
# its own seed, over wider ranges than the measured conditions (which it never fits on as such).
VARIED = Condition("varied", "each clip in one condition drawn from wider ranges", "32k", RATE)
BY_NAME = {condition.name: condition for condition in CONDITIONS + (VARIED,)}


def decoded(path, converter="ffmpeg"):
    """The clip's first audio stream as mono float samples at 48 kHz."""
    raw = subprocess.run([converter, "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1",
                          "-ar", str(RATE), "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def speech_level(samples):
    """The RMS of the 20 ms blocks that hold speech (above 3.5 % of the loudest block's RMS)."""
    block = RATE // 50
    count = len(samples) // block
    if count == 0:
        return 0.0
    energy = np.sqrt(np.mean(samples[:count * block].reshape(count, block) ** 2, axis=1))
    loud = energy[energy > 0.035 * energy.max()]
    return float(np.sqrt(np.mean(loud ** 2))) if len(loud) else 0.0


def pink_noise(length, rng):
    """Noise whose power falls by 3 dB an octave, with unit RMS."""
    spectrum = np.fft.rfft(rng.standard_normal(length))
    frequencies = np.arange(len(spectrum), dtype=np.float64)
    frequencies[0] = 1.0
    noise = np.fft.irfft(spectrum / np.sqrt(frequencies), n=length)
    return noise / (np.sqrt(np.mean(noise ** 2)) + 1e-12)


def altered(samples, name, seed):
    """The clip's samples in the named condition, before encoding."""
    if name == "padded":
        return np.concatenate((np.zeros(int(0.7 * RATE)), samples, np.zeros(int(0.8 * RATE))))
    if name == "quiet":
        return samples * 10 ** (-24 / 20)
    if name == "clipped":
        peak = np.abs(samples).max()
        return np.clip(samples * (4.0 / peak if peak > 0 else 1.0), -1.0, 1.0)
    if name == "noisy":
        rng = np.random.default_rng(seed)
        return samples + pink_noise(len(samples), rng) * speech_level(samples) * 10 ** (-20 / 20)
    if name == VARIED.name:
        return varied(samples, np.random.default_rng([seed, 7]))
    return samples


def varied(samples, rng):
    """One alteration drawn from rng: silence around the word, a gain, clipping, or noise."""
    kind = rng.integers(5)
    if kind == 0:
        before, after = rng.uniform(0.1, 1.5, size=2)
        return np.concatenate((np.zeros(int(before * RATE)), samples, np.zeros(int(after * RATE))))
    if kind == 1:
        return samples * 10 ** (rng.uniform(-36, -6) / 20)
    peak = np.abs(samples).max()
    if kind == 2:
        return np.clip(samples * (10 ** (rng.uniform(2, 18) / 20) / peak if peak > 0 else 1.0), -1.0, 1.0)
    if kind == 3:
        return samples + pink_noise(len(samples), rng) * speech_level(samples) * 10 ** (-rng.uniform(10, 35) / 20)
    return samples  # re-encoded only


def make(clip_path, name, target, converter="ffmpeg"):
    """Writes the clip in the named condition to target (WebM/Opus); returns target, or the clip
    itself for the plain condition."""
    condition = BY_NAME[name]
    if condition.bitrate is None:
        return clip_path
    seed = zlib.crc32(os.path.basename(clip_path).encode())
    signal = np.clip(altered(decoded(clip_path, converter), name, seed), -1.0, 1.0).astype("<f4")
    subprocess.run([converter, "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", str(RATE), "-ac", "1",
                    "-i", "-", "-ar", str(condition.encode_rate), "-c:a", "libopus", "-b:a", condition.bitrate,
                    "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "webm", target],
                   input=signal.tobytes(), check=True)
    return target


def selection(rows, seed=23, perfect=100, poor=100, others=100):
    """A seeded selection of the corpus for the conditions: expert-perfect words, expert-poor words
    and others, in corpus order."""
    import agreement  # noqa: PLC0415 - the corpus's definitions, beside this file

    rng = np.random.default_rng(seed)
    chosen = set()
    for keep, count in ((agreement.perfect, perfect), (agreement.poor, poor),
                        (lambda row: not agreement.perfect(row) and not agreement.poor(row), others)):
        indices = [index for index, row in enumerate(rows) if keep(row)]
        chosen.update(rng.choice(indices, size=min(count, len(indices)), replace=False).tolist())
    return [rows[index] for index in sorted(chosen)]
