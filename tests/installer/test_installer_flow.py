"""The installer's flow, run as the user runs it: what it writes to the
console, what it leaves in the install root, and how it ends."""
import os
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from installer_harness import FAILED, INSTALLER, PROMPT, TITLE, UNPACKING, Home, dead_port, payload_names

PAYLOAD_FILES = payload_names()


@pytest.mark.parametrize("overrides", [
    {"XDG_DATA_HOME": None, "HOME": None},
    {"XDG_DATA_HOME": "", "HOME": ""},
    {"XDG_DATA_HOME": "relative/data", "HOME": "relative/home"},
    {"XDG_DATA_HOME": "C:", "HOME": None},
], ids=["unset", "empty", "relative", "drive-letter"])
def test_no_data_folder_fails_and_creates_nothing(home, overrides):
    before = sorted(p.name for p in home.base.iterdir())
    status, out, err = home.install(**overrides)
    assert status == 1
    assert out == TITLE + PROMPT
    assert err == FAILED + "The system did not provide a local application data folder\n"
    assert sorted(p.name for p in home.base.iterdir()) == before
    assert not any(home.home.iterdir())


def test_home_serves_when_the_data_folder_is_not_absolute(home):
    home.install(XDG_DATA_HOME="relative", MURMELO_TEST_MIRROR_PORT=dead_port())
    assert (home.home / ".local" / "share" / "Rozuvaz for Veroka" / "whisper-native" / "bin-b5907-ipa-v1" /
            "murmelo").is_file()
    assert not (home.base / "relative").exists()


def test_failed_setup_keeps_the_bin_folder_and_the_uninstaller_and_waits_for_enter(home):
    process = home.start_installer(INSTALLER, MURMELO_TEST_MIRROR_PORT=dead_port())
    # Until a line comes, the installer waits at its prompt.
    deadline = time.monotonic() + 600
    while not home.bin.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(2)
    assert process.poll() is None, "the installer ended without waiting for Enter"
    out, err = process.communicate(b"\n", timeout=600)
    out, err = out.decode(), err.decode()
    assert process.returncode == 1
    assert out.startswith(TITLE + UNPACKING)
    assert out.endswith(PROMPT)
    assert err.endswith(FAILED + "exit status 1\n")
    assert sorted(p.name for p in home.bin.iterdir() if p.name in PAYLOAD_FILES) == PAYLOAD_FILES
    # The programs, the assessor's files, pip's wheel, the carried pronunciation model and the licences.
    assert len(PAYLOAD_FILES) == 11
    assert "pronunciation-hama-1.7.0-wav2vec2.onnx" in PAYLOAD_FILES
    # Written before anything that it removes: a failed setup can be removed.
    assert home.script.exists()
    assert home.setup_leftovers() == []

    # The next run finds the host in place and goes straight to setup.
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert out.startswith(TITLE)
    assert out.endswith(PROMPT)
    assert UNPACKING not in out
    assert err.endswith(FAILED + "exit status 1\n")
    assert home.script.exists()
    assert home.setup_leftovers() == []


@pytest.mark.parametrize("answer", [b"", b"x", b"   \t\n", b"\n"], ids=["end", "non-blank", "blanks", "enter"])
def test_the_prompt_ends_at_a_line_the_end_of_input_or_a_character(home, answer):
    # The failure path without an unpack: a file where the install root should be.
    home.vendor.mkdir(parents=True)
    home.root.write_text("in the way")
    status, out, err = home.install(answer=answer, timeout=60)
    assert status == 1
    assert out.endswith(PROMPT)


@pytest.mark.parametrize("content", [[], ["something-else"]], ids=["empty", "without-the-host"])
def test_a_bin_folder_without_the_payload_is_filled_in_place(home, content):
    home.bin.mkdir(parents=True)
    for name in content:
        (home.bin / name).write_text("x")
    folder = home.bin.stat().st_ino
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert out.startswith(TITLE + UNPACKING)
    assert "rename" not in err and "did not run" not in err, err
    assert home.bin.stat().st_ino == folder
    assert sorted(p.name for p in home.bin.iterdir() if p.name in PAYLOAD_FILES) == PAYLOAD_FILES
    for name in content:
        assert (home.bin / name).read_text() == "x"
    assert home.setup_leftovers() == []


def test_an_unwritable_install_root_fails_with_the_systems_error(home):
    home.vendor.mkdir(parents=True)
    home.root.write_text("a file where the install root should be")
    status, out, err = home.install()
    assert status == 1
    assert err == FAILED + f"mkdir {home.root}: not a directory\n" or err.startswith(FAILED + "stat ")
    assert out == TITLE + PROMPT


def test_two_installers_at_once_share_one_bin_folder(home):
    port = dead_port()
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda _: home.install(MURMELO_TEST_MIRROR_PORT=port), range(2)))
    statuses = {status for status, _, _ in runs}
    errors = [err for _, _, err in runs]
    # Neither run fails on the other's rename.
    assert not any("rename" in err for err in errors), errors
    assert len(statuses) == 1
    assert sorted(p.name for p in home.bin.iterdir() if p.name in PAYLOAD_FILES) == PAYLOAD_FILES
    assert [p.name for p in home.root.iterdir() if p.name.startswith("bin")] == ["bin-b5907-ipa-v1"]
    assert home.setup_leftovers() == []


def test_the_unpacked_files_have_their_modes_and_the_host_twice(home):
    home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    modes = {p.name: p.stat().st_mode & 0o7777 for p in home.bin.iterdir()}
    for name in ("whisper-cli", "whisper-cli-avx2", "ffmpeg", "murmelo", "phonetta", "licenses"):
        assert modes[name] == 0o700, name
    for name in ("assess.py", "vocab.json", "ipa-requirements.txt"):
        assert modes[name] == 0o600, name
    assert (home.bin / "murmelo").read_bytes() == (home.bin / "phonetta").read_bytes()
    assert oct(home.root.stat().st_mode & 0o777) == oct(0o700)
