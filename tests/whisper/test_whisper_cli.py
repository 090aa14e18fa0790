"""The real recogniser builds on the real English test model and real speech."""

import hashlib
import json
import re
import subprocess

import pytest

BUILDS = ("whisper-cli", "whisper-cli-avx2")

# What the processor needs for the AVX2 build, in /proc/cpuinfo's words; the
# kernel lists avx only when the operating system keeps the AVX state.
AVX2_BUILD_NEEDS = {"avx", "avx2", "fma", "f16c"}

# Punctuation is left out: whether tiny.en writes a comma after "so" or
# "Americans" tips on the last bits of the arithmetic, which differ between
# the two builds.
SAMPLE_WORDS = (
    "and so my fellow americans ask not what your country can do for you "
    "ask what you can do for your country"
).split()
SAMPLE_CENTISECONDS = 1100

PROGRESS = re.compile(r"progress =\s*(\d+)%")


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def is_control(token):
    text = token["text"]
    return len(text) >= 2 and text.startswith("[_") and text.endswith("]")


@pytest.fixture(scope="module", params=BUILDS)
def recognition(request, whisper, sample_wav, tmp_path_factory):
    """Runs one build once with the host's recogniser arguments; gives the JSON
    result and the standard error text."""
    build = request.param
    if build == "whisper-cli-avx2" and not AVX2_BUILD_NEEDS <= cpu_flags():
        pytest.skip("this processor cannot run the AVX2 build")
    result = tmp_path_factory.mktemp(build) / "result"
    args = [
        str(whisper.builds[build]),
        "-m", str(whisper.model), "-l", "en", "-t", "2", "-bs", "5", "-mc", "0", "-ng", "-ojf",
        "-ml", "1", "-sow", "-nfa", "-dtw", whisper.dtw,
        "-f", str(sample_wav), "-of", str(result), "-pp",
    ]
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=600)
    stderr = done.stderr.decode("utf-8", "replace")
    assert done.returncode == 0, f"{build} exited with {done.returncode}:\n{stderr[-2000:]}"
    with open(str(result) + ".json", encoding="utf-8") as f:
        return json.load(f), stderr


def test_model_is_the_pinned_file(whisper):
    digest = hashlib.sha256()
    with open(whisper.model, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    assert (digest.hexdigest(), whisper.model.stat().st_size) == (whisper.model_sha256, whisper.model_size)


def test_transcribes_the_sample(recognition):
    document, _ = recognition
    text = "".join(segment["text"] for segment in document["transcription"])
    assert re.findall(r"[a-z']+", text.lower()) == SAMPLE_WORDS, text


def test_every_word_token_has_a_dtw_time(recognition):
    document, _ = recognition
    tokens = [t for s in document["transcription"] for t in s["tokens"] if not is_control(t)]
    assert tokens
    times = [token["t_dtw"] for token in tokens]
    # The host reads t_dtw as an integer and rejects fractions.
    assert all(type(time) is int for time in times), times
    assert all(0 <= time <= SAMPLE_CENTISECONDS for time in times), times
    assert times == sorted(times), times


def test_progress_lines_rise_to_100(recognition):
    _, stderr = recognition
    values = [int(m.group(1)) for line in stderr.splitlines() if (m := PROGRESS.search(line))]
    assert values and values == sorted(values) and values[-1] == 100, values
