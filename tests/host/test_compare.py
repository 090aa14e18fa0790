"""The comparison end to end through the test host: the real converter, the
real recogniser builds and a real English model."""
import base64
import concurrent.futures
import difflib
import os
import signal
import time

import pytest

from host_harness import TEST_MODEL_NAME
from processes import ended
from recordings import (JFK_SECONDS, JFK_WORDS, jfk, silent_webm, spoken_webm, video_without_audio)

UNREADABLE = "Local Whisper could not read the recording's audio format."
TOO_LONG = "Recordings must be 10 minutes or shorter."
BROKEN_INSTALL = "Local Whisper could not process the recording. Check the Whisper installation."
NO_MODEL = "Install a model in Whisper settings first."
TRANSCRIPT = "The Vived Izav transcript is too long or invalid."
RECORDING = "The recording is empty or exceeds the 24 MB limit."
TIMED_OUT = ("Whisper timed out processing this recording. Choose small.en in Rozuvaz settings and retry in "
             "Vived Izav.")

JFK_TEXT = ("And so, my fellow Americans: ask not what your country can do for you, ask what you can do "
            "for your country.")


def request(audio: bytes, site=JFK_TEXT, progress=False, model=TEST_MODEL_NAME):
    return {"type": "compare", "model": model, "site": site, "progress": progress,
            "audio": base64.b64encode(audio).decode()}


def words_of(reply):
    return [word[0] for word in reply["words"]]


def test_jfk_matches_its_reference(installed):
    reply = installed.reply(request(jfk()))
    assert words_of(reply) == JFK_WORDS
    assert reply["rows"] == []
    assert reply["empty"] is False
    previous = 0.0
    for text, start, end, confidence in reply["words"]:
        assert previous <= start <= end <= JFK_SECONDS + 0.5, text
        assert 0 < confidence <= 1
        previous = end
    assert installed.leftovers() == []


def test_a_replaced_and_a_missing_word_give_two_rows(installed):
    # "fellow" is read as "dear", and "great" stands in the reference only.
    site = JFK_TEXT.replace("fellow", "dear").replace("what your country", "what your great country")
    reply = installed.reply(request(jfk(), site=site))
    words = reply["words"]
    assert words_of(reply) == JFK_WORDS
    rows = reply["rows"]
    assert [(r["first"], r["last"], r["site"]) for r in rows] == [(3, 4, "dear"), (9, 9, "great")]
    replaced, missing = rows
    assert replaced["start"] <= words[3][1] and replaced["end"] >= words[3][2]
    assert replaced["start"] == max(0.0, words[2][1] - 0.17)
    assert replaced["end"] == words[4][2] + 0.2
    # The missing word lies between "your" and "country".
    assert missing["start"] <= words[8][2] and missing["end"] >= words[9][1]


def test_spoken_webm_passage_gives_its_words(installed, tmp_path):
    text = "The quick brown fox jumps over the lazy dog."
    reply = installed.reply(request(spoken_webm(text, tmp_path), site=text))
    heard = words_of(reply)
    expected = "the quick brown fox jumps over the lazy dog".split()
    # A synthetic voice on the small model may mishear a word or two
    # ("jump", "nog"), never most of them.
    matched = sum(block.size for block in difflib.SequenceMatcher(None, heard, expected).get_matching_blocks())
    assert matched >= 7, heard
    assert len(reply["rows"]) == len(expected) - matched or len(reply["rows"]) <= 2


def test_progress_then_cache_hit(installed):
    frames = installed.ask(request(jfk(), progress=True))
    assert frames[0] == {"type": "progress", "phase": "processing"}
    percents = [f["percent"] for f in frames[1:-1]]
    assert all(set(f) == {"type", "percent"} and f["type"] == "progress" for f in frames[1:-1])
    assert percents == sorted(set(percents)) and all(1 <= p <= 99 for p in percents)
    first_reply = frames[-1]
    assert words_of(first_reply) == JFK_WORDS
    entries = list(installed.cache.iterdir())
    assert len(entries) == 1 and entries[0].name.startswith(TEST_MODEL_NAME + "-")

    # The same recording again: the reply alone, the same words, rows for the new transcript.
    again = installed.ask(request(jfk(), site="and so my fellow", progress=True))
    assert len(again) == 1
    assert again[0]["words"] == first_reply["words"]
    assert [(r["first"], r["last"], r["site"]) for r in again[0]["rows"]] == [(4, len(JFK_WORDS), "")]


@pytest.mark.parametrize("make, expected", [
    (lambda tmp: os.urandom(4000), UNREADABLE),
    (lambda tmp: b"RIFF....WAVEfmt not really", UNREADABLE),
    (video_without_audio, UNREADABLE),
    (lambda tmp: silent_webm(601, tmp), TOO_LONG),
], ids=["random-bytes", "false-wav", "video-only", "601-seconds"])
def test_recordings_that_cannot_be_transcribed(installed, tmp_path, make, expected):
    assert installed.reply(request(make(tmp_path))) == {"error": expected}
    assert installed.leftovers() == []


def stand_in_recogniser(install, script):
    """Replaces both recogniser builds by a shell script."""
    for build in ("whisper-cli", "whisper-cli-avx2"):
        stand_in = install.bin / build
        stand_in.unlink()
        stand_in.write_text("#!/bin/sh\n" + script + "\n")
        stand_in.chmod(0o700)


def test_no_words_answers_empty_and_is_cached(installed, tmp_path):
    # The real recogniser makes words up in silence, so a stand-in that
    # writes a result without segments takes its place: it finds the
    # output base after "-of" and writes the document there.
    stand_in_recogniser(installed, 'while [ "$1" != "-of" ]; do shift; done; '
                                   'printf \'{"transcription":[]}\' > "$2.json"')
    reply = installed.reply(request(silent_webm(2, tmp_path), site="nothing was said"))
    assert reply == {"empty": True, "rows": [], "words": []}
    assert [e.read_text() for e in installed.cache.iterdir()] == ["[]"]


def test_unreadable_result_document(installed, tmp_path):
    stand_in_recogniser(installed, 'while [ "$1" != "-of" ]; do shift; done; '
                                   'printf \'{"transcription":[{"offsets":{"to":1.5}}]}\' > "$2.json"')
    reply = installed.reply(request(silent_webm(2, tmp_path)))
    assert set(reply) == {"error"} and reply["error"].startswith("json:")
    assert not installed.cache.exists()
    assert installed.leftovers() == []


def test_raw_control_characters_in_tokens_keep_the_words_around_them(installed, tmp_path):
    # The recogniser escapes only quotes and backslashes in its JSON, so a
    # token's line feed or other control character reaches it raw.
    document = (b'{"transcription":[{"offsets":{"from":0,"to":900},"text":" Hello\nworld\x01 again\x00",'
                b'"tokens":[{"text":" Hello","p":0.9,"t_dtw":40},{"text":"\n","p":0.5,"t_dtw":41},'
                b'{"text":"world","p":0.8,"t_dtw":60},{"text":"\x01","p":0.1,"t_dtw":-1},'
                b'{"text":" again","p":0.7,"t_dtw":80},{"text":"\x00","p":0.2,"t_dtw":-1}]}]}')
    result = tmp_path / "result.json"
    result.write_bytes(document)
    stand_in_recogniser(installed, 'while [ "$1" != "-of" ]; do shift; done; '
                                   f'cat \'{result}\' > "$2.json"')
    reply = installed.reply(request(silent_webm(2, tmp_path), site="Hello world again"))
    assert reply == {"empty": False, "rows": [],
                     "words": [["hello", 0, 0.4, 0.9], ["world", 0.4, 0.6, 0.8], ["again", 0.6, 0.8, 0.7]]}
    assert installed.leftovers() == []


def test_missing_recogniser_build(installed):
    for build in ("whisper-cli", "whisper-cli-avx2"):
        (installed.bin / build).unlink()
    assert installed.reply(request(jfk())) == {"error": BROKEN_INSTALL}
    assert installed.leftovers() == []


def test_missing_converter(installed):
    (installed.bin / "ffmpeg").unlink()
    assert installed.reply(request(jfk())) == {"error": UNREADABLE}


def test_model_must_be_installed(install):
    assert install.reply(request(jfk())) == {"error": NO_MODEL}
    assert install.reply(request(jfk(), model="")) == {"error": NO_MODEL}
    assert install.reply(request(jfk(), model="tiny")) == {"error": NO_MODEL}
    install.install_test_model()
    assert install.reply(request(jfk(), model="TEST-TINY.EN")) == {"error": NO_MODEL}


@pytest.mark.parametrize("site, audio, expected", [
    ("a " * 12000 + "b", b"x", TRANSCRIPT),             # 24,001 bytes
    ("a " * 1601, b"x", TRANSCRIPT),                    # 1,601 words
    ("ok", b"", RECORDING),
    ("ok", b"\0" * (25165824 + 1), RECORDING),
    # Exactly at the limits: accepted, so the converter sees the bytes.
    ("abcdefghijklmn " * 1600, b"\0" * 25165824, UNREADABLE),
], ids=["24001-bytes", "1601-words", "empty-recording", "recording-over-24MiB", "at-the-limits"])
def test_request_limits(installed, site, audio, expected):
    assert installed.reply(request(audio, site=site)) == {"error": expected}
    assert installed.leftovers() == []


def test_recogniser_past_the_deadline_is_killed(installed):
    stand_in_recogniser(installed, "echo 'progress =  5%' >&2; sleep 120")
    started = time.monotonic()
    frames = installed.ask(request(jfk(), progress=True), MURMELO_TEST_DEADLINE_SECONDS=3)
    assert time.monotonic() - started < 60
    assert frames[-1] == {"error": TIMED_OUT}
    assert frames[0] == {"type": "progress", "phase": "processing"}
    assert installed.leftovers() == []


def test_deadline_bounds_a_stream_held_open_after_the_recogniser_exits(installed):
    # The recogniser exits at once; a process it started keeps its standard error open.
    stand_in_recogniser(installed, 'while [ "$1" != "-of" ]; do shift; done; '
                                   'printf \'{"transcription":[]}\' > "$2.json"; '
                                   '(exec sleep 60) & echo $! > "$TMPDIR/holder.pid"; exit 0')
    started = time.monotonic()
    # Long enough for the conversion on a busy machine, far shorter than the holder's minute.
    frames = installed.ask(request(jfk()), MURMELO_TEST_DEADLINE_SECONDS=8)
    assert time.monotonic() - started < 30
    assert frames[-1] == {"error": TIMED_OUT}
    holder = int((installed.tmp / "holder.pid").read_text())
    (installed.tmp / "holder.pid").unlink()
    time.sleep(0.5)
    assert not os.path.exists(f"/proc/{holder}") or "Z" in open(f"/proc/{holder}/stat").read().split()[2]
    assert installed.leftovers() == []


RUNNING_RECOGNISER = 'echo $$ > "$TMPDIR/../recogniser.pid.new"; mv "$TMPDIR/../recogniser.pid.new" ' \
                    '"$TMPDIR/../recogniser.pid"; exec sleep 120'


def start_with_child(installed, child, seconds):
    """A host comparing jfk.mp3, once its stand-in child has written its id into the install root's
    "<child>.pid"; returns the host and that file."""
    process, framed = installed.start(request(jfk()))
    process.stdin.write(framed)
    process.stdin.flush()
    pid_file = installed.root / f"{child}.pid"
    deadline = time.monotonic() + seconds
    while not pid_file.exists():
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.05)
    return process, pid_file


def start_comparison(installed):
    """A host with a recogniser that runs until it is killed; returns the host and the recogniser's id."""
    stand_in_recogniser(installed, RUNNING_RECOGNISER)
    process, pid_file = start_with_child(installed, "recogniser", 120)
    pid = int(pid_file.read_text())
    pid_file.unlink()
    return process, pid


@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT", "SIGHUP", "input closed", "SIGKILL"])
def test_ending_the_host_ends_the_recogniser_and_removes_the_recording(installed, how):
    process, recogniser = start_comparison(installed)
    assert [p.startswith("veroka-whisper-") for p in installed.leftovers()] == [True]
    if how == "input closed":
        process.stdin.close()  # as Chrome does when the extension has gone
    else:
        process.send_signal(getattr(signal, how))
    process.wait(timeout=30)
    for stream in (process.stdin, process.stdout, process.stderr):
        try:
            stream.close()
        except BrokenPipeError:
            pass
    assert ended(recogniser)
    if how != "SIGKILL":
        assert installed.leftovers() == []


@pytest.mark.parametrize("how", ["input closed", "SIGTERM"])
def test_cancelled_conversion_answers_nothing(installed, how):
    """A converter stopped because no one waits any more says nothing about the recording: the host
    writes no answer, and above all not that the recording's format could not be read."""
    converter = installed.bin / "ffmpeg"
    converter.unlink()
    converter.write_text('#!/bin/sh\necho $$ > "$TMPDIR/../converter.pid.new"\n'
                         'mv "$TMPDIR/../converter.pid.new" "$TMPDIR/../converter.pid"\nexec sleep 120\n')
    converter.chmod(0o700)
    process, pid_file = start_with_child(installed, "converter", 60)
    if how == "input closed":
        process.stdin.close()
    else:
        process.send_signal(signal.SIGTERM)
    out = process.stdout.read()
    process.wait(timeout=30)
    for stream in (process.stdin, process.stderr):
        try:
            stream.close()
        except BrokenPipeError:
            pass
    assert b"could not read" not in out
    assert out == b""
    assert ended(int(pid_file.read_text()))
    assert installed.leftovers() == []


def test_what_killed_hosts_left_is_removed_by_the_next(installed, tmp_path):
    old = time.time() - 2 * 24 * 3600
    for name in ("veroka-whisper-1", "rozuvaz-word-2", "veroka-whisper-3", "other-4"):
        folder = installed.tmp / name
        folder.mkdir()
        (folder / "recording").write_bytes(b"x")
        if name != "veroka-whisper-3":  # a live one of another host
            os.utime(folder, (old, old))
    stand_in_recogniser(installed, 'while [ "$1" != "-of" ]; do shift; done; '
                                   'printf \'{"transcription":[]}\' > "$2.json"')
    installed.reply(request(silent_webm(2, tmp_path), site="nothing was said"))
    assert installed.leftovers() == ["other-4", "veroka-whisper-3"]


def test_truncated_cache_entry_is_replaced(installed):
    installed.reply(request(jfk()))
    (entry,) = installed.cache.iterdir()
    whole = entry.read_bytes()
    entry.write_bytes(whole[: len(whole) // 2])
    frames = installed.ask(request(jfk(), progress=True))
    assert frames[0] == {"type": "progress", "phase": "processing"}
    assert words_of(frames[-1]) == JFK_WORDS
    assert entry.read_bytes() == whole


def test_cache_keeps_the_150_most_recently_used(installed):
    installed.cache.mkdir(parents=True)
    now = time.time()
    for i in range(150):
        old = installed.cache / f"{TEST_MODEL_NAME}-{i:064x}.json"
        old.write_text("[]")
        os.utime(old, (now - 1000 + i, now - 1000 + i))
    (installed.cache / "notes.txt").write_text("not an entry")
    (installed.cache / "folder.json").mkdir()
    installed.reply(request(jfk()))
    names = {p.name for p in installed.cache.iterdir()}
    assert f"{TEST_MODEL_NAME}-{0:064x}.json" not in names
    assert f"{TEST_MODEL_NAME}-{1:064x}.json" in names
    assert "notes.txt" in names and "folder.json" in names
    assert len([n for n in names if n.endswith(".json")]) == 151  # 150 entries and the folder


def test_entry_of_a_removed_model_does_not_answer(installed):
    installed.reply(request(jfk()))
    (installed.models / "ggml-test-tiny.en.bin").unlink()
    assert installed.reply(request(jfk())) == {"error": NO_MODEL}
    assert len(list(installed.cache.iterdir())) == 1


def test_eight_hosts_at_once(installed, tmp_path):
    passage = "She sells sea shells by the sea shore."
    recordings = [jfk(), spoken_webm(passage, tmp_path)]

    def one(i):
        reply = installed.reply(request(recordings[i % 2], site=JFK_TEXT if i % 2 == 0 else passage))
        return i, reply

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(one, range(8)))
    for i, reply in results:
        assert "error" not in reply, reply
        if i % 2 == 0:
            assert words_of(reply) == JFK_WORDS
    webm_words = {tuple(words_of(reply)) for i, reply in results if i % 2 == 1}
    assert len(webm_words) == 1
    entries = sorted(installed.cache.iterdir())
    assert len(entries) == 2
    for entry in entries:
        assert entry.read_text().startswith("[") and entry.read_text().endswith("]")
    assert installed.leftovers() == []
