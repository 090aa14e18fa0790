"""Fixtures for the recogniser tests: the cached whisper-cli builds, the English
test model and the sample speech, all made by tools/setup.sh."""

import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tools" / "testing"), str(ROOT / "tools" / "fixtures")]

from shipped_programs import converter  # noqa: E402

FFMPEG = str(converter())

# The variables of tools/whisper/paths.sh, read through bash so that the
# scripts and the tests can never disagree about a path or a pin.
SETTINGS = ("WHISPER_DIR", "TEST_MODEL", "TEST_MODEL_SHA256", "TEST_MODEL_SIZE", "TEST_MODEL_DTW")


def read_settings():
    script = "source tools/env.sh && source tools/whisper/paths.sh && " + " && ".join(
        f'printf "%s\\n" "${name}"' for name in SETTINGS
    )
    lines = subprocess.run(
        ["bash", "-c", script], cwd=ROOT, check=True, capture_output=True, text=True
    ).stdout.splitlines()
    return dict(zip(SETTINGS, lines))


@pytest.fixture(scope="session")
def whisper():
    settings = read_settings()
    folder = Path(settings["WHISPER_DIR"])
    found = SimpleNamespace(
        folder=folder,
        builds={name: folder / name for name in ("whisper-cli", "whisper-cli-avx2")},
        sample=folder / "jfk.mp3",
        model=Path(settings["TEST_MODEL"]),
        model_sha256=settings["TEST_MODEL_SHA256"],
        model_size=int(settings["TEST_MODEL_SIZE"]),
        dtw=settings["TEST_MODEL_DTW"],
    )
    missing = [str(p) for p in (*found.builds.values(), found.sample, found.model) if not p.is_file()]
    assert not missing, f"missing {', '.join(missing)}: run tools/setup.sh"
    return found


@pytest.fixture(scope="session")
def sample_wav(whisper, tmp_path_factory):
    """The sample speech as the host's converter makes it: 16 kHz mono 16-bit PCM."""
    wav = tmp_path_factory.mktemp("audio") / "audio.wav"
    subprocess.run(
        [FFMPEG, "-nostdin", "-v", "error", "-protocol_whitelist", "file",
         "-i", str(whisper.sample), "-map", "0:a:0", "-vn", "-sn", "-dn", "-t", "601",
         "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", "-fflags", "+bitexact", str(wav)],
        check=True, stdin=subprocess.DEVNULL, timeout=120,
    )
    return wav
