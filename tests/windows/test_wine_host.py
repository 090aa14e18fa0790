"""murmelo.exe under Wine, as Chrome would run it on Windows: framing and its
limits over binary standard streams, the error replies, "status",
"installModel" from a loopback mirror, comparisons through the real
ffmpeg.exe and whisper-cli.exe with the English test model, the result
cache, the deadline, and the launcher role of phonetta.exe."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import time

import pytest

from wine_harness import (BUILD, PROBE, ROOT, TEST_MODEL, TEST_MODEL_FILE, TEST_MODEL_NAME, WHISPER_DIR, frame,
                          frames_in, wine_temp_entries)
from processes import processes_running_from

INVALID = "The Whisper request is invalid."
TOO_LARGE = "The recording is too large."
NO_MODEL = "Install a model in Whisper settings first."
RECORDING = "The recording is empty or exceeds the 24 MB limit."
UNREADABLE = "Local Whisper could not read the recording's audio format."
TIMED_OUT = ("Whisper timed out processing this recording. Choose small.en in Rozuvaz settings and retry in "
             "Vived Izav.")
JFK_TEXT = ("And so, my fellow Americans: ask not what your country can do for you, ask what you can do "
            "for your country.")
JFK_WORDS = ("and so my fellow americans ask not what your country can do for you "
             "ask what you can do for your country").split()


def compare_request(audio: bytes, progress=False, site=JFK_TEXT):
    return {"type": "compare", "model": TEST_MODEL_NAME, "site": site, "progress": progress,
            "audio": base64.b64encode(audio).decode()}


def jfk() -> bytes:
    return (WHISPER_DIR / "jfk.mp3").read_bytes()


def error_of(out: bytes):
    bodies = frames_in(out)
    assert len(bodies) == 1
    return json.loads(bodies[0])["error"]


@pytest.mark.parametrize("stream, expected", [
    (b"\x05\x00", None),
    (struct.pack("<I", 33_654_433), TOO_LARGE),
    (struct.pack("<I", 10) + b'{"a":', INVALID),
    (struct.pack("<I", 0), INVALID),
    (frame(b'{"type":"status"}{"type":"status"}'), INVALID),
    (frame(b'{"type":"compare","audio":"@@"}'), INVALID),
])
def test_framing_limits_and_error_replies(install, stream, expected):
    out, err = install.exchange(stream)
    assert err == b""
    if expected is None:
        assert out == b""
    else:
        assert error_of(out) == expected


def test_streams_are_binary(install):
    # A body of 26 bytes puts Ctrl-Z in the length, with CR LF inside the
    # body: text mode would end the input at the first and drop the second.
    body = b'{"type":\r\n"status"}'
    body += b" " * (26 - len(body))
    out, err = install.exchange(struct.pack("<I", 26) + body)
    assert err == b""
    assert out == frame(b'{"installed":[]}')


def test_compare_errors(install):
    assert install.reply(compare_request(jfk())) == {"error": NO_MODEL}
    install.install_test_model()
    assert install.reply(compare_request(b"")) == {"error": RECORDING}
    assert install.reply(compare_request(b"not audio at all" * 64)) == {"error": UNREADABLE}
    assert wine_temp_entries("veroka-whisper-*") == []


def test_install_model_from_the_mirror_then_status(install):
    mirror = subprocess.Popen([sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                               "--file", f"{TEST_MODEL_FILE}={TEST_MODEL}"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(mirror.stdout.readline())
        assert install.reply({"type": "status"}, MURMELO_TEST_MIRROR_PORT=port) == {"installed": []}
        assert install.reply({"type": "installModel", "model": TEST_MODEL_NAME},
                             MURMELO_TEST_MIRROR_PORT=port) == {"ok": True}
        assert install.reply({"type": "status"}) == {"installed": [TEST_MODEL_NAME]}
        assert (install.models / TEST_MODEL_FILE).stat().st_size == TEST_MODEL.stat().st_size
        assert sorted(p.name for p in install.models.iterdir()) == [TEST_MODEL_FILE]
        assert install.reply({"type": "installModel", "model": "no-such-model"},
                             MURMELO_TEST_MIRROR_PORT=port)["error"]
    finally:
        mirror.stdin.close()
        mirror.wait(timeout=30)


def test_compare_jfk_with_progress_then_from_the_cache(installed):
    frames = installed.ask(compare_request(jfk(), progress=True))
    *progress, reply = frames
    assert progress[0] == {"type": "progress", "phase": "processing"}
    percents = [f["percent"] for f in progress[1:]]
    assert percents and percents == sorted(set(percents)) and 1 <= percents[0] and percents[-1] <= 99
    assert [word[0] for word in reply["words"]] == JFK_WORDS
    assert reply["rows"] == [] and reply["empty"] is False
    assert len(list(installed.cache.glob("*.json"))) == 1
    assert wine_temp_entries("veroka-whisper-*") == []

    # The same recording again: the cache answers, with no progress at all.
    start = time.monotonic()
    again = installed.ask(compare_request(jfk(), progress=True))
    assert again == [reply]
    assert time.monotonic() - start < 30


def test_a_hanging_recogniser_is_killed_at_the_deadline(installed):
    for name in ("whisper-cli.exe", "whisper-cli-avx2.exe"):
        installed.replace_program(name)
    start = time.monotonic()
    reply = installed.reply(compare_request(jfk()), MURMELO_TEST_DEADLINE_SECONDS=4)
    assert reply == {"error": TIMED_OUT}
    assert time.monotonic() - start < 120
    assert wine_temp_entries("veroka-whisper-*") == []


def test_a_closed_input_ends_the_comparison_and_its_recogniser(installed, tmp_path):
    """Chrome closes the host's input when the extension has gone; the host stops recognising at
    once instead of at the deadline, and leaves nothing behind. (A Windows pipe, as Chrome's: Wine
    cannot look into a Unix one.)"""
    for name in ("whisper-cli.exe", "whisper-cli-avx2.exe"):
        installed.replace_program(name)
    feeder = installed.root / "feeder.exe"
    shutil.copy(PROBE, feeder)
    request = tmp_path / "request"
    request.write_bytes(frame(json.dumps(compare_request(jfk())).encode()))
    environment = dict(os.environ, MURMELO_TEST_DEADLINE_SECONDS="300")
    with open(request, "rb") as stdin:
        host = subprocess.Popen(["wine", str(feeder), "feed", "8", str(installed.bin / "murmelo.exe")], stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    try:
        seen, recognising = False, False
        for _ in range(400):
            seen = seen or bool(wine_temp_entries("veroka-whisper-*"))
            recognising = recognising or any("whisper-cli" in line for line in processes_running_from(installed.bin))
            if host.poll() is not None:
                break
            time.sleep(0.1)
        assert seen and recognising, "the comparison never started"
        assert host.wait(timeout=60) == 0
    finally:
        host.kill()
        host.wait()
    assert wine_temp_entries("veroka-whisper-*") == []
    for _ in range(100):
        left = processes_running_from(installed.bin)
        if not left:
            break
        time.sleep(0.1)
    assert left == [], "the recogniser outlived the host"


@pytest.mark.parametrize("script, exit_code", [("0", 0), ("2", 1)])
def test_phonetta_passes_its_streams_to_the_assessor(install, script, exit_code):
    install.replace_program("phonetta.exe", BUILD / "host" / "murmelo-test.exe")
    runtime = install.bin / "ipa-runtime" / "python"
    runtime.mkdir(parents=True)
    install.replace_program("ipa-runtime/python/python.exe")
    (install.bin / "assess.py").write_text(script)
    request = frame(b'{"variants":["x"],"audio":"AAAA"}') + b"\r\n\x1a tail"
    done = install.run("phonetta.exe", request, timeout=120)
    assert done.returncode == exit_code
    assert done.stdout == request
    lines = done.stderr.decode().splitlines()
    assert lines[0].startswith("assessor ") and lines[0].endswith("\\bin-b5907-ipa-v1\\assess.py")
    assert lines[1:] == ([] if exit_code == 0 else ["exit status 2"])
