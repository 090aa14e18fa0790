"""Thirty-two hosts at once on one install, as when many pages of the
extension are busy together: comparisons of one recording and of different
recordings while the result cache is one entry short of its limit, answers
from the cache, and installs of one model from the loopback mirror. Every
host gets its right answer, the cache ends at its limit with whole entries
only, the model lands whole, and nothing is left behind."""
import base64
import hashlib
import json
import os
import subprocess
import threading
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import pytest

from host_harness import ROOT, TEST_MODEL_FILE, TEST_MODEL_NAME
from processes import processes_running_from
from recordings import JFK_WORDS, jfk, spoken_webm

CACHE_LIMIT = 150
HOSTS = 32
INSTALLS = 8
FIXTURE_MODEL = "test-fixture"
FIXTURE_FILE = "ggml-test-fixture.bin"
FIXTURE_SHA256 = "d889d40b60f56c5a548e4114f6af49005e2f144dd2bf63ca94940f20090897af"
PASSAGES = ("Good morning, how are you today?", "The rain in Spain stays mainly in the plain.")
ENTRY_KEYS = {"Text", "Start", "End", "Confidence"}


@pytest.fixture
def model_mirror():
    """A private mirror, so that its barrier holds only these installs."""
    process = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(process.stdout.readline())
    yield port
    process.stdin.close()
    process.wait(timeout=30)


def ask_mirror(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as answer:
        return answer.read().decode()


def entry_name(audio: bytes):
    return "%s-%s.json" % (TEST_MODEL_NAME, hashlib.sha256(audio).hexdigest())


def entry_text(words):
    """An entry as the host writes one: the timed words as objects."""
    return json.dumps([{"Text": word, "Start": 0.5 * i, "End": 0.5 * i + 0.4, "Confidence": 0.75}
                       for i, word in enumerate(words)], separators=(",", ":"))


def compare(audio: bytes, site: str):
    return {"type": "compare", "model": TEST_MODEL_NAME, "site": site, "progress": True,
            "audio": base64.b64encode(audio).decode()}


def test_thirty_two_hosts_at_once(installed, tmp_path, model_mirror):
    started = time.time()
    # The cache one short of its limit: old entries, and newer ones that some hosts will hit.
    installed.cache.mkdir(parents=True)
    hits = [(os.urandom(3000), ["cached", "recording", str(n)]) for n in range(8)]
    fillers = ["%s-%064x.json" % (TEST_MODEL_NAME, n) for n in range(CACHE_LIMIT - 1 - len(hits))]
    for age, name in enumerate(fillers):
        (installed.cache / name).write_text(entry_text(["old", str(age)]))
        os.utime(installed.cache / name, (started - 10000 + age, started - 10000 + age))
    for age, (audio, words) in enumerate(hits):
        (installed.cache / entry_name(audio)).write_text(entry_text(words))
        os.utime(installed.cache / entry_name(audio), (started - 1000 + age, started - 1000 + age))
    assert len(list(installed.cache.iterdir())) == CACHE_LIMIT - 1

    spoken = [spoken_webm(text, tmp_path, name="passage-%d" % n) for n, text in enumerate(PASSAGES)]
    jobs = [("install", None, None)] * INSTALLS
    jobs += [("same", jfk(), None)] * 4
    jobs += [("different", spoken[n % 2], PASSAGES[n % 2]) for n in range(4)]
    jobs += [("hit", audio, words) for audio, words in hits] * 2
    assert len(jobs) == HOSTS
    # The mirror holds the model's downloads until every install has asked.
    assert ask_mirror(model_mirror, "/control/barrier/%d" % INSTALLS) == "ok"

    all_started = threading.Barrier(HOSTS)

    def run(job):
        kind, audio, extra = job
        all_started.wait(timeout=60)
        if kind == "install":
            ask = {"type": "installModel", "model": FIXTURE_MODEL}
        else:
            ask = compare(audio, "ask not what your country can do for you" if kind == "same" else
                          extra if kind == "different" else " ".join(extra))
        return installed.ask(ask, timeout=900, MURMELO_TEST_MIRROR_PORT=model_mirror)

    with ThreadPoolExecutor(HOSTS) as pool:
        answers = list(pool.map(run, jobs))
    took = time.time() - started

    def words_of(reply):
        assert "error" not in reply, reply
        return [word[0] for word in reply["words"]]

    heard = {}
    for (kind, audio, extra), frames in zip(jobs, answers):
        reply = frames[-1]
        if kind == "install":
            assert frames == [{"ok": True}]
            continue
        if kind == "hit":
            # From the cache: the reply alone, with the stored words.
            assert len(frames) == 1 and words_of(reply) == extra
            continue
        assert frames[0] == {"type": "progress", "phase": "processing"}
        heard.setdefault(audio, set()).add(tuple(words_of(reply)))
    assert heard[jfk()] == {tuple(JFK_WORDS)}
    for audio in spoken:
        # The same recording gives the same words, whichever host heard it.
        assert len(heard[audio]) == 1 and len(next(iter(heard[audio]))) >= 4, heard[audio]

    # The cache: at its limit, only whole entries, the least recently used ones gone.
    names = sorted(p.name for p in installed.cache.iterdir())
    new = {entry_name(jfk()), *(entry_name(audio) for audio in spoken)}
    evicted = len(new) - 1
    assert set(names) == new | {entry_name(audio) for audio, _ in hits} | set(fillers[evicted:])
    assert len(names) == CACHE_LIMIT
    for name in names:
        words = json.loads((installed.cache / name).read_text())
        assert isinstance(words, list) and all(set(word) == ENTRY_KEYS for word in words), name
    jfk_entry = json.loads((installed.cache / entry_name(jfk())).read_text())
    assert [word["Text"] for word in jfk_entry] == JFK_WORDS
    for audio in spoken:
        stored = json.loads((installed.cache / entry_name(audio)).read_text())
        assert (tuple(word["Text"] for word in stored),) == tuple(heard[audio])
    for audio, words in hits:
        # A hit refreshes its entry's time and leaves its content.
        entry = installed.cache / entry_name(audio)
        assert entry.read_text() == entry_text(words)
        assert entry.stat().st_mtime >= started

    # The model: every install downloaded it at the same time, and it landed whole.
    assert ask_mirror(model_mirror, "/control/count/models/" + FIXTURE_FILE) == str(INSTALLS)
    assert sorted(p.name for p in installed.models.iterdir()) == sorted([FIXTURE_FILE, TEST_MODEL_FILE])
    model = (installed.models / FIXTURE_FILE).read_bytes()
    assert len(model) == 4096 and hashlib.sha256(model).hexdigest() == FIXTURE_SHA256
    assert (installed.models / FIXTURE_FILE).stat().st_mode & 0o777 == 0o600

    # Nothing left behind: no private folders, no partial files, no children.
    assert installed.leftovers() == []
    assert processes_running_from(installed.root) == []
    print("\n%d hosts answered in %.1f s" % (HOSTS, took))
