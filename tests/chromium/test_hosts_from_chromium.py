"""Both hosts from a real Chromium, found through the manifests that the test
build's setup wrote into a private configuration home, with nothing placed by
hand: Chromium's user data folder is that home's "chromium" folder, where a
user's Chromium keeps it."""
import base64
import json
import sys
from pathlib import Path

import harness
from installation import ROOT, WHISPER_DIR

sys.path.insert(0, str(ROOT / "assessor" / "tests"))
import wordsound  # noqa: E402

WHISPER = "com.local.veroka_whisper"
PRONUNCIATION = "com.local.veroka_pronunciation"
EXITED = "Native host has exited."
# The recording says "And so, my fellow Americans, ask not what your country
# can do for you, ask what you can do for your country."
REFERENCE = "And so, my dear Americans: ask not what your country can do for you."
# A word of tones that the test pronunciation model hears as k, a, t.
KAT = [(None, 10), ("k", 6), ("æ", 6), ("t", 6), (None, 10)]


def test_both_hosts_answer_a_real_chromium(provisioned, tmp_path):
    installation = provisioned.installation
    vocab = json.loads((ROOT / "assessor" / "vocab.json").read_text())
    word = wordsound.webm(wordsound.samples(KAT, vocab), str(tmp_path / "kat.webm"))
    compare = {"type": "compare", "model": "test-tiny.en", "site": REFERENCE, "progress": True,
               "audio": base64.b64encode((WHISPER_DIR / "jfk.mp3").read_bytes()).decode()}
    exchanges = [
        {"host": WHISPER, "message": {"type": "status"}},
        {"host": WHISPER, "message": compare},
        {"host": WHISPER, "message": compare},
        {"host": WHISPER, "message": {"type": "compare", "model": "test-tiny.en", "site": REFERENCE}},
        {"host": PRONUNCIATION, "message": {"variants": ["ˈkɑt", "ˈkɪt"],
                                            "audio": base64.b64encode(word).decode()}},
    ]
    results = harness.run_exchanges(installation.config_home, exchanges, home=installation.home,
                                    env={"TMPDIR": str(installation.tmp)}, timeout=600)
    assert [result["error"] for result in results] == [EXITED] * len(exchanges)
    status, first, again, bad, pronunciation = (result["messages"] for result in results)

    assert status == [{"installed": ["test-tiny.en"]}]

    assert first[0] == {"type": "progress", "phase": "processing"}
    percents = [message["percent"] for message in first[1:-1]]
    assert all(message["type"] == "progress" for message in first[1:-1])
    assert percents == sorted(percents) and all(1 <= p <= 99 for p in percents)
    reply = first[-1]
    assert [word[0] for word in reply["words"][:5]] == ["and", "so", "my", "fellow", "americans"]
    assert reply["empty"] is False
    assert any(row["site"] == "dear" for row in reply["rows"])

    assert again == [reply]  # from the cache: no progress, the same reply

    assert len(bad) == 1 and set(bad[0]) == {"error"} and bad[0]["error"].endswith(".")

    assert len(pronunciation) == 1
    assert pronunciation[0]["syllables"] == [{"ipa": "ˈkɑt", "score": 67}]
