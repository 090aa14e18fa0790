"""The whole life of an installation, as a user lives it: the test installer
run in a private home against the loopback mirror, both hosts reached from a
real headless Chromium through the manifests that setup registered, a second
run that repairs, and the removal script answered on a terminal."""
import base64
import json
import os
import stat
import sys
from concurrent.futures import ThreadPoolExecutor

from installer_harness import HOSTS, PROMPT, ROOT, TITLE, UNPACKING, Home, registered

sys.path.insert(0, str(ROOT / "tests" / "setup"))
sys.path.insert(0, str(ROOT / "assessor" / "tests"))
from installation import WHISPER_DIR  # noqa: E402
import harness  # noqa: E402  (tests/chromium, put on the path by installation)
import wordsound  # noqa: E402

JFK_TEXT = "And so, my fellow Americans, ask not what your country can do for you; " \
           "ask what you can do for your country."
JFK_WORDS = ("and so my fellow americans ask not what your country can do for you "
             "ask what you can do for your country").split()
# A short word of tones: enough for the assessor to answer with a result.
KAT = [(None, 10), ("k", 6), ("æ", 6), ("t", 6), (None, 10)]


def exchanges(tmp_path):
    vocab = json.loads((ROOT / "assessor" / "vocab.json").read_text())
    word = wordsound.webm(wordsound.samples(KAT, vocab), str(tmp_path / "kat.webm"))
    recording = (WHISPER_DIR / "jfk.mp3").read_bytes()
    return [
        {"host": "com.local.veroka_whisper",
         "message": {"type": "compare", "model": "test-tiny.en", "site": JFK_TEXT, "progress": True,
                     "audio": base64.b64encode(recording).decode()}},
        {"host": "com.local.veroka_pronunciation",
         "message": {"variants": ["ˈkæt", "ˈkɑt"], "audio": base64.b64encode(word).decode()}},
    ]


def test_install_use_repair_and_remove(tmp_path, mirror):
    home = Home(tmp_path)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert out.startswith(TITLE + UNPACKING)
    assert PROMPT not in out
    assert "could not finish" not in err
    assert stat.S_IMODE(home.script.stat().st_mode) == 0o700
    assert home.setup_leftovers() == []
    paths = registered(home)
    for (browser, name), program in paths.items():
        expected = "murmelo" if name == HOSTS[0] else "phonetta"
        assert program == str(home.bin / expected), (browser, name)

    # Chromium finds both hosts through the registered manifests alone.
    results = harness.run_exchanges(home.config, exchanges(tmp_path), home=home.home,
                                    env={"TMPDIR": str(home.base)})
    compare, pronunciation = results
    assert compare["error"] == "Native host has exited.", compare
    reply = compare["messages"][-1]
    assert compare["messages"][0] == {"type": "progress", "phase": "processing"}
    assert "error" not in reply, reply
    assert [word[0] for word in reply["words"]] == JFK_WORDS
    assert reply["rows"] == [] and reply["empty"] is False
    assert pronunciation["error"] == "Native host has exited.", pronunciation
    (answer,) = pronunciation["messages"]
    # A result object, whatever the model makes of a word of tones.
    assert "error" not in answer and "score" in answer, answer

    # A second run repairs: nothing unpacked, setup again, the script written anew.
    script_before = home.script.stat().st_ino
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert out.startswith(TITLE)
    assert UNPACKING not in out
    assert home.script.stat().st_ino != script_before
    assert home.setup_leftovers() == []

    # Another program's host in the same folders stays; ours and the root go.
    other = home.write_manifest("chromium", "org.example.other", "/opt/other/host")
    status, output = home.run_uninstaller(b"n\n")
    assert status == 0
    assert home.root.exists() and home.script.exists()
    assert all(registered(home).values())
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not home.root.exists()
    assert not home.script.exists()
    assert not any(registered(home).values())
    assert other.exists()


def test_two_installers_at_once_both_succeed_with_one_bin_folder(tmp_path, mirror):
    home = Home(tmp_path)
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda _: home.install(MURMELO_TEST_MIRROR_PORT=mirror.port), range(2)))
    for status, out, err in runs:
        assert status == 0, out + err
    assert [p.name for p in home.root.iterdir() if p.name.startswith("bin")] == ["bin-b5907-ipa-v1"]
    assert home.setup_leftovers() == []
    assert home.script.exists()
    assert all(registered(home).values())
