"""The removal script, run as a user runs it: on a terminal, answering its
question, in a home where other programs have registered hosts too."""
import os
import subprocess

import pytest

from installer_harness import BROWSERS, HOSTS, QUESTION, Home


def installed_home(base, data_name="data"):
    """A home with an install root, our two hosts registered with both
    browsers, and the removal script written."""
    home = Home(base, data_name)
    (home.bin / "licenses").mkdir(parents=True)
    for name in ("murmelo", "phonetta"):
        (home.bin / name).write_bytes(b"host")
    (home.root / "data" / "models").mkdir(parents=True)
    (home.root / "data" / "models" / "ggml-medium.en-q5_0.bin").write_bytes(b"model")
    for browser in BROWSERS:
        home.write_manifest(browser, HOSTS[0], home.bin / "murmelo")
        home.write_manifest(browser, HOSTS[1], home.bin / "phonetta")
    home.write_uninstaller()
    return home


def other_programs(home):
    """Manifests that the removal must leave alone: another program's host,
    and hosts of ours whose program lies outside the install root, in a
    folder whose name only begins like the root, or is the root itself."""
    kept = [
        home.write_manifest("chromium", "org.example.other", home.bin / "murmelo"),
        home.write_manifest("google-chrome", "org.example.other", "/opt/other/host"),
    ]
    return kept


@pytest.mark.parametrize("data_name", ["data", "it's data & more <here>"], ids=["plain", "quotes-and-escapes"])
def test_yes_removes_the_root_our_manifests_and_the_script(tmp_path, data_name):
    home = installed_home(tmp_path, data_name)
    kept = other_programs(home)
    (home.vendor / "other-program-file").write_text("stays")
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert QUESTION in output
    assert not home.root.exists()
    assert not home.script.exists()
    for browser in BROWSERS:
        for name in HOSTS:
            assert not home.manifest_path(browser, name).exists()
    assert all(path.exists() for path in kept)
    assert (home.vendor / "other-program-file").read_text() == "stays"


@pytest.mark.parametrize("program", [
    "/opt/elsewhere/murmelo",
    "{root}-old/bin/murmelo",
    "{root}",
    "{root}x/murmelo",
], ids=["elsewhere", "sibling-prefix", "the-root-itself", "longer-name"])
def test_manifests_pointing_outside_the_root_survive(tmp_path, program):
    home = installed_home(tmp_path)
    outside = home.write_manifest("chromium", HOSTS[0], program.format(root=home.root))
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert outside.exists()
    assert not home.manifest_path("chromium", HOSTS[1]).exists()
    assert not home.manifest_path("google-chrome", HOSTS[0]).exists()
    assert not home.root.exists()


@pytest.mark.parametrize("answer", [b"n\n", b"\n", b"no\n", b"maybe\n"], ids=["n", "enter", "no", "other"])
def test_any_answer_but_yes_removes_nothing(tmp_path, answer):
    home = installed_home(tmp_path)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    status, output = home.run_uninstaller(answer)
    assert status == 0, output
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before


def test_without_a_terminal_or_a_window_nothing_is_removed(tmp_path):
    home = installed_home(tmp_path)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    done = subprocess.run([str(home.script)], stdin=subprocess.DEVNULL, capture_output=True, env=home.env(),
                          timeout=60)
    assert done.returncode == 0
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before


def test_a_missing_root_is_skipped_and_the_rest_removed(tmp_path):
    home = installed_home(tmp_path)
    subprocess.run(["rm", "-rf", str(home.root)], check=True)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not home.script.exists()
    assert not home.manifest_path("chromium", HOSTS[0]).exists()


def test_a_failure_says_close_chrome_and_keeps_the_script(tmp_path):
    home = installed_home(tmp_path)
    # A manifest name that holds a folder cannot be read as a manifest.
    blocked = home.manifest_path("chromium", HOSTS[1])
    blocked.unlink()
    blocked.mkdir()
    status, output = home.run_uninstaller(b"y\n")
    assert status == 1
    assert "Close Chrome and retry. " in output
    assert home.script.exists()
    # What came before the failure stays done; nothing after it was tried.
    assert not home.manifest_path("chromium", HOSTS[0]).exists()
    assert home.root.exists()


def test_the_script_is_plain_posix_sh(tmp_path):
    home = installed_home(tmp_path)
    for shell in ("dash", "bash"):
        path = f"/bin/{shell}"
        if os.path.exists(path):
            subprocess.run([path, "-n", str(home.script)], check=True)
