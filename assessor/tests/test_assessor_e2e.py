"""The assessor as Chrome reaches it: the private runtime started on assess.py in a bin folder (through
the host as "phonetta" when the host is built), real ffmpeg on WebM/Opus recordings, ONNX Runtime on
the stand-in recogniser."""

import base64
import json
import os
import signal
import struct
import subprocess
import threading
import time

import pytest

from assessor_harness import through_host
import assess  # noqa: E402  (on the path through assessor_harness)
from processes import ended
from shipped_programs import converter

FAILED = "Local pronunciation assessment failed."
TOO_LARGE = "Recording too large."
NO_VARIANTS = "Reference pronunciation unavailable."
NO_USABLE_VARIANT = "No supported reference pronunciation for this word."
TOO_LONG = "Read just the selected word and submit again."

# Words of tones, in (phone, blocks of 20 ms) with None for silence.
KAT = [(None, 10), ("k", 6), ("æ", 6), ("t", 6), (None, 10)]
WATIN = [(None, 10), ("w", 6), ("ɑ", 8), ("t", 5), ("ɪ", 8), ("n", 6), (None, 10)]
# One block of s on the block grid: heard by the first pass only.
KAST = [(None, 10), ("k", 6), ("æ", 6), ("s", 1), ("t", 6), (None, 10)]


def frame(length, body=b""):
    return struct.pack("<I", length) + body


# ---------------------------------------------------------------------------
# Scoring end to end


def test_word_is_scored_against_the_better_variant(installation, models, recordings, model):
    installation.put_model(model)  # both stand-ins: with and without the attention mask input
    reply = installation.request({"variants": ["ˈwɔːtən", "ˈwɔːtin"], "audio": recordings(WATIN)})
    assert reply.body == {
        "score": 89,  # 100 x (1 + 1 + 1 + 0.45 + 1) / 5
        "syllables": [{"ipa": "ˈwɔː", "score": 100}, {"ipa": "tin", "score": 82}],  # 100 x 2.45 / 3
        "alignment": [
            {"target": "w", "detected": "w", "match": True},
            {"target": "ɔː", "detected": "ɑ", "match": True},
            {"target": "t", "detected": "t", "match": True},
            {"target": "i", "detected": "ɪ", "match": False},
            {"target": "n", "detected": "n", "match": True},
        ],
    }
    assert b"\\u02c8w\\u0254\\u02d0" in reply.stdout  # IPA travels escaped


def test_the_first_of_equal_variants_wins(installation, recordings):
    reply = installation.request({"variants": ["ˈkɑt", "ˈkɪt"], "audio": recordings(KAT)})
    assert reply.body["syllables"] == [{"ipa": "ˈkɑt", "score": 67}]


def test_silent_recording_misses_every_target(installation, recordings):
    os.remove(os.path.join(installation.bin, "model.onnx"))  # silence never loads the model
    reply = installation.request({"variants": [42, "ˈkæt", "ˈkɑt"], "audio": recordings([(None, 50)])})
    assert reply.body == {
        "score": None,
        "syllables": [{"ipa": "ˈkæt", "score": None}],
        "alignment": [{"target": target, "detected": None, "match": False} for target in ["k", "æ", "t"]],
    }


def test_nine_seconds_of_sound_is_too_long(installation, recordings):
    os.remove(os.path.join(installation.bin, "model.onnx"))  # refused before the model is loaded
    reply = installation.request({"variants": ["æ"], "audio": recordings([(None, 5), ("æ", 450), (None, 5)])})
    assert reply.body == {"error": TOO_LONG}
    assert TOO_LONG in reply.stderr


def test_silence_before_a_short_word_does_not_count(installation, recordings):
    reply = installation.request({"variants": ["ˈkæt"], "audio": recordings([(None, 150)] + KAT)})
    assert reply.body["score"] == 100


def test_a_sound_heard_on_one_grid_only_is_uncertain(installation, recordings, model):
    installation.put_model(model)
    reply = installation.request({"variants": ["ˈkæt"], "audio": recordings(KAST)})
    assert reply.body == {
        "score": None,
        "syllables": [{"ipa": "ˈkæt", "score": None}],
        "alignment": [
            {"target": "k", "detected": "k", "match": True},
            {"target": "æ", "detected": "æ", "match": True},
            {"target": None, "detected": None, "match": False, "uncertain": True},
            {"target": "t", "detected": "t", "match": True},
        ],
        "partial": True,
    }


def test_only_61_seconds_are_decoded(installation, recordings):
    # A loud tone after 61 s would stretch the active span far past 8 s if it were decoded.
    word = KAT + [(None, 3037), ("æ", 100)]  # the tone from 61.5 s to 63.5 s
    reply = installation.request({"variants": ["ˈkæt"], "audio": recordings(word)})
    assert reply.body["score"] == 100


# ---------------------------------------------------------------------------
# Framing and validation


def framed(request):
    body = json.dumps(request).encode()
    return frame(len(body), body)


def bad_audio_request(variants):
    return framed({"variants": variants, "audio": "QQ"})


PROTOCOL_CASES = [
    # name, bytes on standard input, expected "error" (a prefix for reader and decoder messages)
    ("no input", b"", FAILED),
    ("input ending in the prefix", b"\x05\x00", FAILED),
    ("length 0", frame(0), TOO_LARGE),
    ("length 4,000,000", frame(4_000_000), TOO_LARGE),
    ("largest length", frame(0xFFFFFFFF), TOO_LARGE),
    ("input ending in the body", frame(50, b'{"variants": ["k'), "The request is not valid JSON: "),
    ("not UTF-8", frame(3, b'"\xff"'), "The request is not valid UTF-8: "),
    ("not JSON", frame(3, b"{x}"), "The request is not valid JSON: "),
    ("NaN", frame(3, b"NaN"), "The request is not valid JSON: "),
    ("not an object", frame(2, b"[]"), FAILED),
    ("no variants", frame(2, b"{}"), NO_VARIANTS),
    ("variants a string", bad_audio_request("ˈkæt"), NO_VARIANTS),
    ("no variant", bad_audio_request([]), NO_VARIANTS),
    ("13 variants and bad audio", bad_audio_request(["ˈkæt"] * 13), NO_VARIANTS),
    ("12 variants pass to the audio", bad_audio_request(["ˈkæt"] * 12), "Invalid Base64 audio: "),
    ("no audio", framed({"variants": ["ˈkæt"]}), FAILED),
    ("audio a number", framed({"variants": ["ˈkæt"], "audio": 5}), FAILED),
    ("audio unpadded", framed({"variants": ["ˈkæt"], "audio": "QUJDRA"}), "Invalid Base64 audio: "),
    ("audio with a line break", framed({"variants": ["ˈkæt"], "audio": "QUJD\nRA=="}),
     "Invalid Base64 audio: "),
    ("audio not ASCII", framed({"variants": ["ˈkæt"], "audio": "QUJDé==="}),
     "Invalid Base64 audio: "),
    ("audio with URL-safe letters", framed({"variants": ["ˈkæt"], "audio": "QU-_"}),
     "Invalid Base64 audio: "),
    ("data after the padding", framed({"variants": ["ˈkæt"], "audio": "QQ==QQ=="}),
     "Invalid Base64 audio: "),
    ("empty audio", framed({"variants": ["ˈkæt"], "audio": ""}), FAILED),
    ("audio that is no recording", framed({"variants": ["ˈkæt"], "audio": "QUJD"}), FAILED),
]


@pytest.mark.parametrize("name, data, expected", PROTOCOL_CASES, ids=[case[0] for case in PROTOCOL_CASES])
def test_protocol_errors(installation, name, data, expected):
    reply = installation.run_frame(data)
    assert list(reply.body) == ["error"]
    if expected.endswith(": "):
        assert reply.body["error"].startswith(expected)
        assert len(reply.body["error"]) > len(expected)
    else:
        assert reply.body["error"] == expected
    lines = reply.stderr.splitlines()
    assert len(lines) == 1 and lines[0], reply.stderr


def test_refused_frame_is_read_to_its_end_so_the_writer_sees_the_reply(installation):
    # As Chrome does: the whole over-long frame is written; the write must not fail.
    data = frame(4_000_000) + b"x" * 4_000_000
    process = subprocess.Popen(installation.launcher(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=installation.environment())
    broken = []

    def feed():
        try:
            process.stdin.write(data)
            process.stdin.close()
        except BrokenPipeError:
            broken.append(True)

    writer = threading.Thread(target=feed)
    writer.start()
    out = process.stdout.read()
    process.wait(timeout=60)
    writer.join(timeout=60)
    process.stderr.close()
    assert broken == []
    assert out == frame(len(b'{"error": "Recording too large."}'), b'{"error": "Recording too large."}')
    assert process.returncode == 0


def test_no_usable_variant(installation, recordings):
    reply = installation.request({"variants": ["ˈvɪʒən", "k" * 120 + "æ", None], "audio": recordings(KAT)})
    assert reply.body == {"error": NO_USABLE_VARIANT}


def test_a_frame_of_3999999_bytes_is_read(installation, recordings):
    request = {"variants": ["ˈkæt"], "audio": recordings(KAT), "padding": ""}
    size = len(json.dumps(request).encode())
    request["padding"] = "x" * (3_999_999 - size)
    body = json.dumps(request).encode()
    assert len(body) == 3_999_999
    assert installation.run_frame(frame(len(body), body)).body["score"] == 100


def test_the_rest_of_the_input_is_not_read(installation, recordings):
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT), "other": [1, 2]}).encode()
    assert installation.run_frame(frame(len(body), body) + b"more input that is never read").body["score"] == 100


# ---------------------------------------------------------------------------
# Files beside the script


def test_config_names_the_converter(installation, recordings):
    os.remove(os.path.join(installation.bin, "ffmpeg"))
    installation.write("config.json", json.dumps({"ffmpeg": str(converter())}))
    assert installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)}).body["score"] == 100


@pytest.mark.parametrize("config, expected", [
    (json.dumps({"ffmpeg": "/nonexistent/ffmpeg"}), FAILED),
    (json.dumps({"converter": str(converter())}), FAILED),
    ("{ffmpeg", "config.json is not valid JSON: "),
])
def test_config_errors(installation, recordings, config, expected):
    installation.write("config.json", config)  # the "ffmpeg" beside the script stays and is not used
    reply = installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)})
    assert reply.body["error"].startswith(expected) if expected.endswith(": ") else reply.body["error"] == expected


FAKE_CONVERTERS = {
    "failing": "#!/bin/sh\necho 'cannot decode' >&2\nexit 3\n",
    "hanging": "#!/bin/sh\nexec sleep 40\n",  # killed at the 15-second limit
    "writing no WAV": "#!/bin/sh\nfor last; do :; done\nprintf 'RIFF....WAVEjunk' > \"$last\"\n",
}


@pytest.mark.parametrize("kind", sorted(FAKE_CONVERTERS))
def test_converter_failures(installation, recordings, kind):
    converter = os.path.join(installation.root, "converter")
    with open(converter, "w") as stream:
        stream.write(FAKE_CONVERTERS[kind])
    os.chmod(converter, 0o700)
    installation.write("config.json", json.dumps({"ffmpeg": converter}))
    reply = installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)})
    assert reply.body == {"error": FAILED}


@pytest.mark.skipif(not through_host(), reason="the launcher is the host's role")
@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT", "SIGHUP"])
def test_ending_the_launcher_ends_the_assessment_and_removes_its_folder(installation, recordings, how):
    """A request to end phonetta reaches the assessor, which stops its converter and removes its private
    folder before the launcher ends."""
    pid_file = os.path.join(installation.root, "converter.pid")
    converter = os.path.join(installation.root, "converter")
    with open(converter, "w") as stream:
        stream.write(f'#!/bin/sh\necho $$ > "{pid_file}.new"; mv "{pid_file}.new" "{pid_file}"; exec sleep 40\n')
    os.chmod(converter, 0o700)
    installation.write("config.json", json.dumps({"ffmpeg": converter}))
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    process = subprocess.Popen(installation.launcher(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=installation.environment())
    try:
        process.stdin.write(frame(len(body), body))
        process.stdin.flush()
        for _ in range(600):
            if os.path.exists(pid_file) or process.poll() is not None:
                break
            time.sleep(0.05)
        with open(pid_file) as stream:
            converter_pid = int(stream.read())
        assert any(name.startswith("rozuvaz-word-") for name in os.listdir(installation.temporary))
        process.send_signal(getattr(signal, how))
        process.wait(timeout=30)
    finally:
        process.kill()
        process.communicate()
    assert ended(converter_pid), "the converter outlived the launcher"
    assert [n for n in os.listdir(installation.temporary) if n.startswith("rozuvaz-word-")] == []


def test_installed_model_is_used_without_a_local_one(installation, models, recordings):
    os.remove(os.path.join(installation.bin, "model.onnx"))
    installation.put_installed_model(models["mask"])
    assert installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)}).body["score"] == 100


def test_model_beside_the_script_takes_precedence(installation, recordings, tmp_path):
    broken = tmp_path / "broken.onnx"
    broken.write_bytes(b"not a model")
    installation.put_installed_model(str(broken))
    assert installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)}).body["score"] == 100


@pytest.mark.parametrize("installed", [None, b"not a model"])
def test_missing_or_broken_model_fails(installation, recordings, installed, tmp_path):
    os.remove(os.path.join(installation.bin, "model.onnx"))
    if installed is not None:
        broken = tmp_path / "broken.onnx"
        broken.write_bytes(installed)
        installation.put_installed_model(str(broken))
    assert installation.request({"variants": ["ˈkæt"], "audio": recordings(KAT)}).body == {"error": FAILED}


# ---------------------------------------------------------------------------
# Check mode and start-up


def direct(installation, *arguments):
    """The runtime started on the script as the host starts it, naming the installed model."""
    return [installation.interpreter, "-I", installation.script, "--model", installation.installed_model, *arguments]


def test_check_loads_the_model(installation):
    reply = installation.run_command(direct(installation, "--check"))
    assert (reply.status, reply.stdout, reply.stderr) == (0, b"", "")


def test_check_finds_the_installed_model(installation, models):
    os.remove(os.path.join(installation.bin, "model.onnx"))
    installation.put_installed_model(models["plain"])
    assert installation.run_command(direct(installation, "--check")).status == 0


def test_without_a_named_model_the_default_file_is_installed_one(installation, models):
    os.remove(os.path.join(installation.bin, "model.onnx"))
    installation.put_installed_model(models["plain"], name=assess.MODEL_FILE)
    bare = [installation.interpreter, "-I", installation.script, "--check"]
    assert installation.run_command(bare).status == 0
    # Named, another installed model is the one loaded, and it is missing here.
    assert installation.run_command(direct(installation, "--check")).status == 1


def test_check_without_model_fails_without_reply(installation):
    os.remove(os.path.join(installation.bin, "model.onnx"))
    reply = installation.run_command(direct(installation, "--check"))
    assert reply.status != 0 and reply.stdout == b"" and reply.stderr.strip()


def test_check_with_another_argument_serves_a_request(installation, recordings):
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    reply = installation.run_frame(frame(len(body), body), command=direct(installation, "--check", "--check"))
    assert reply.body["score"] == 100


@pytest.mark.parametrize("vocabulary", [None, "[]", '{"[PAD]": 41, "[UNK]": 40, " ": 16}', "{"])
@pytest.mark.parametrize("arguments", [(), ("--check",)])
def test_a_bad_vocabulary_ends_the_start(installation, recordings, vocabulary, arguments):
    path = os.path.join(installation.bin, "vocab.json")
    os.remove(path)
    if vocabulary is not None:
        installation.write("vocab.json", vocabulary)
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    reply = installation.run_command(direct(installation, *arguments), frame(len(body), body))
    assert reply.status == 1 and reply.stdout == b"" and reply.stderr.strip()


@pytest.mark.parametrize("arguments", [(), ("--check",)])
def test_the_runtime_leaves_nothing_in_the_users_folders(installation, recordings, tmp_path, arguments):
    """ONNX Runtime's telemetry would write a session file into the temporary folder and a device
    identifier into the user's cache folder; an assessment and a check leave both folders empty."""
    home = tmp_path / "home"
    home.mkdir()
    env = dict(installation.environment(), HOME=str(home), XDG_CACHE_HOME=str(home / ".cache"))
    env.pop("ORT_DISABLE_TELEMETRY", None)
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    if arguments:
        assert installation.run_command(direct(installation, *arguments), env=env).status == 0
    else:
        assert installation.run_frame(frame(len(body), body), env=env).body["score"] == 100
    left = (os.listdir(installation.temporary), sorted(str(path.relative_to(home)) for path in home.rglob("*")))
    assert left == ([], [])


@pytest.mark.parametrize("arguments", [(), ("--check",)])
def test_a_runtime_without_its_packages_ends_the_start(installation, tmp_path, arguments):
    bare = tmp_path / "bare-runtime"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(bare)], check=True)
    command = [str(bare / "bin" / "python3"), "-I", installation.script, *arguments]
    reply = installation.run_command(command, frame(2, b"{}"))
    assert reply.status == 1 and reply.stdout == b""
    assert "numpy" in reply.stderr and len(reply.stderr.splitlines()) == 1


# ---------------------------------------------------------------------------
# Through the host (needs build/host/murmelo)

needs_host = pytest.mark.skipif(
    not through_host() and os.environ.get("MURMELO_REQUIRE_HOST") != "1",
    reason="the host is not built (build/host/murmelo); set MURMELO_REQUIRE_HOST=1 to fail instead")


@needs_host
def test_the_launcher_ignores_its_own_arguments(installation, recordings):
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    command = installation.launcher() + ["--setup", "chrome-extension://abc/"]
    assert installation.run_frame(frame(len(body), body), command=command).body["score"] == 100


@needs_host
def test_the_launcher_reports_a_failed_start(installation):
    os.remove(os.path.join(installation.bin, "vocab.json"))
    reply = installation.run_command(installation.launcher(), frame(2, b"{}"))
    assert reply.status == 1 and reply.stdout == b""
    assert "vocabulary" in reply.stderr and len(reply.stderr.splitlines()) >= 2
