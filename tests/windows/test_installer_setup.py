"""whisper-setup-test.exe under Wine with the real host and its setup: the
first run unpacks the payload, sets up against the loopback mirror, registers
both hosts and writes the uninstall entry; the Whisper host that setup
registered then compares a real recording; a second run repairs; two
installers at once end with one bin folder."""
import base64
import json
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from installer_wine import (ENGLISH_LINE, FAILED, HOST_KEYS, INSTALLER, PAYLOAD_FILES, PROMPT, TITLE, UNPACKING,
                            LocalAppData, RegStandin, WindowsMirror, forget_registrations, install_tar,
                            registered_manifest, wine_environment, windows_path)
from test_installer_windows import check_entry
from wine_harness import WHISPER_DIR, frame, frames_in

JFK_WORDS = ("and so my fellow americans ask not what your country can do for you "
             "ask what you can do for your country").split()
JFK_TEXT = ("And so, my fellow Americans: ask not what your country can do for you, ask what you can do "
            "for your country.")
LICENSES = ["FFmpeg-LGPL-2.1.txt", "FFmpeg-LICENSE.md", "FFmpeg-config.txt", "FFmpeg-source.txt",
            "Pronunciation-model.txt", "whisper.cpp-MIT.txt"]

pytestmark = pytest.mark.skipif(not INSTALLER.exists(), reason="the Windows installers are not built")


@pytest.fixture(scope="module")
def mirror():
    install_tar()
    with RegStandin(), WindowsMirror() as running:
        yield running


@pytest.fixture
def user(tmp_path):
    forget_registrations()
    yield LocalAppData(tmp_path)
    forget_registrations()


def unix_path(windows: str) -> Path:
    assert windows.startswith("Z:\\"), windows
    return Path(windows[2:].replace("\\", "/"))


def registered_program(name):
    """The program that the registered manifest of the host names."""
    manifest = registered_manifest(next(key for key in HOST_KEYS if key.endswith("\\" + name)))
    assert manifest, f"{name} is not registered"
    return json.loads(unix_path(manifest).read_text(encoding="utf-8"))["path"]


def compare_through(program: str):
    """The words of jfk.mp3, compared by the host at the Windows path."""
    request = {"type": "compare", "model": "test-tiny.en", "site": JFK_TEXT, "progress": False,
               "audio": base64.b64encode((WHISPER_DIR / "jfk.mp3").read_bytes()).decode()}
    with tempfile.TemporaryFile() as stream:
        stream.write(frame(json.dumps(request).encode()))
        stream.seek(0)
        done = subprocess.run(["wine", str(unix_path(program))], stdin=stream, capture_output=True, timeout=600,
                              env=wine_environment())
    assert done.returncode == 0, done.stderr
    reply = json.loads(frames_in(done.stdout)[-1])
    assert "words" in reply, reply
    assert reply["rows"] == [] and reply["empty"] is False
    return [word[0] for word in reply["words"]]


def test_first_run_sets_up_registers_and_a_repair_run_downloads_nothing(user, mirror):
    status, out, err = user.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert out.startswith(TITLE + "\n" + UNPACKING)
    # Setup's own lines appear in the installer's console, in their order.
    lines = out.splitlines()
    assert ENGLISH_LINE in lines
    assert lines.index(ENGLISH_LINE) < next(i for i, line in enumerate(lines)
                                           if line.startswith("Downloading the pronunciation model ("))
    assert PROMPT not in out and FAILED not in err
    assert user.setup_leftovers() == []
    names = {p.name for p in user.bin.iterdir()}
    assert set(PAYLOAD_FILES) <= names
    assert set(LICENSES) <= {p.name for p in (user.bin / "licenses").iterdir()}
    assert (user.bin / "murmelo.exe").read_bytes() == (user.bin / "phonetta.exe").read_bytes()
    for host, program in (("com.local.veroka_whisper", "murmelo.exe"),
                          ("com.local.veroka_pronunciation", "phonetta.exe")):
        assert registered_program(host) == windows_path(user.bin / program)
    check_entry(user)

    assert compare_through(registered_program("com.local.veroka_whisper")) == JFK_WORDS

    before = mirror.downloads()
    status, out, err = user.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert UNPACKING not in out
    assert not any(line.startswith("Downloading") for line in out.splitlines())
    assert mirror.downloads() == before
    check_entry(user)


def test_two_installers_at_once_end_with_one_bin_folder(user, mirror):
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda _: user.install(MURMELO_TEST_MIRROR_PORT=mirror.port), range(2)))
    for status, out, err in runs:
        assert status == 0, out + err
        assert out.startswith(TITLE + "\n")
    # The first to rename its unpacked folder wins; the other carries on
    # with that bin folder (or found it in place already).
    assert any(out.startswith(TITLE + "\n" + UNPACKING) for _, out, _ in runs)
    assert user.setup_leftovers() == []
    assert [p.name for p in user.root.iterdir() if p.name.startswith("bin-")] == ["bin-b5907-ipa-v1"]
    assert registered_program("com.local.veroka_whisper") == windows_path(user.bin / "murmelo.exe")
