"""Repair and removal whatever the user's folders look like: the test
installer and its test host run in a private home against the loopback
mirror, with links in the data path, runs killed half-way, files missing
from the bin folder, odd data paths, and the removal script afterwards."""
import json
import os
import signal
import time
from pathlib import Path

import pytest

from installer_harness import BUILD, BROWSERS, FAILED, HOSTS, PROMPT, TITLE, UNPACKING, Home, dead_port

# The test payload's entries and where the build took each from.
PAYLOAD = {fields[0].rstrip("/"): fields[2] if len(fields) > 2 else ""
           for fields in (line.split("\t") for line in
                          (BUILD / "installer" / "payload-test.manifest").read_text().splitlines())}
NOT_UTF8 = ("The install folder's path is not valid UTF-8 text, which browsers need to find the helper; use a "
            "data folder whose path is UTF-8: ")


def ours_registered(home):
    """Paths of our manifests that exist in either browser's folder."""
    return [home.manifest_path(browser, name) for browser in BROWSERS for name in HOSTS
            if os.path.lexists(home.manifest_path(browser, name))]


def link_data_home(base):
    (base / "real-data").mkdir()
    (base / "data").symlink_to(base / "real-data")
    return Home(base)


def link_vendor_folder(base):
    home = Home(base)
    (base / "vendor-elsewhere").mkdir()
    home.data.mkdir()
    home.vendor.symlink_to(base / "vendor-elsewhere")
    return home


def link_install_root(base):
    home = Home(base)
    (base / "other-disk" / "whisper-native").mkdir(parents=True)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(base / "other-disk" / "whisper-native")
    return home


@pytest.mark.parametrize("make_home", [link_data_home, link_vendor_folder, link_install_root],
                         ids=["data-home", "vendor-folder", "install-root"])
def test_links_in_the_data_path_install_and_remove_completely(tmp_path, mirror, make_home):
    home = make_home(tmp_path)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    real_root = Path(os.path.realpath(home.root))
    assert real_root != home.root
    for manifest in ours_registered(home):
        assert json.loads(manifest.read_text())["path"].startswith(str(real_root) + "/")
    assert len(ours_registered(home)) == 4

    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert ours_registered(home) == []
    assert not real_root.exists()
    assert not os.path.lexists(home.root)
    assert not os.path.lexists(home.script)


def wait_for_unpacking(home, process, timeout=120):
    """The unpacking folder, as soon as the installer has made it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        if home.root.is_dir():
            found = [entry for entry in os.scandir(home.root) if entry.name.startswith(".setup-")]
            if found:
                return Path(found[0].path)
        time.sleep(0.001)
    pytest.fail("the installer made no unpacking folder")


def test_what_a_killed_unpack_left_goes_with_the_next_run(tmp_path):
    home = Home(tmp_path)
    process = home.start_installer(MURMELO_TEST_MIRROR_PORT=dead_port())
    wait_for_unpacking(home, process)
    process.kill()
    process.wait(timeout=60)
    leftovers = home.setup_leftovers()
    assert leftovers
    # Long enough ago that no running installer can still be unpacking there.
    hour_ago = time.time() - 3600
    for name in leftovers:
        os.utime(home.root / name, (hour_ago, hour_ago))
    # What the next run must leave: a live run's folder and a link.
    (home.root / ".setup-1").mkdir()
    (tmp_path / "linked").mkdir()
    (tmp_path / "linked" / "kept").write_text("kept")
    (home.root / ".setup-2").symlink_to(tmp_path / "linked")
    os.utime(home.root / ".setup-2", (hour_ago, hour_ago), follow_symlinks=False)

    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert sorted(home.setup_leftovers()) == [".setup-1", ".setup-2"]
    assert (tmp_path / "linked" / "kept").read_text() == "kept"


@pytest.mark.parametrize("request_to_end", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_request_to_end_while_unpacking_removes_the_unpacking_folder(tmp_path, request_to_end):
    home = Home(tmp_path)
    process = home.start_installer(MURMELO_TEST_MIRROR_PORT=dead_port())
    wait_for_unpacking(home, process)
    process.send_signal(request_to_end)
    process.communicate(timeout=60)
    assert process.returncode == -request_to_end
    assert home.setup_leftovers() == []


def test_missing_payload_files_are_restored(tmp_path, mirror):
    home = Home(tmp_path)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    runtime = (home.bin / "ipa-runtime").stat().st_ino
    host = (home.bin / "murmelo").stat().st_ino
    for missing in (["ffmpeg", "assess.py"], ["licenses"], ["licenses/pip-MIT.txt", "whisper-cli"]):
        for name in missing:
            os.system("rm -rf '%s'" % (home.bin / name))
        status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
        assert status == 0, (missing, out + err)
        assert out.startswith(TITLE + UNPACKING)
        for name, source in PAYLOAD.items():
            if source:
                assert (home.bin / name).read_bytes() == Path(source).read_bytes(), (missing, name)
        # Nothing that was in place was replaced: not the host a browser may
        # run, not the private runtime.
        assert (home.bin / "ipa-runtime").stat().st_ino == runtime
        assert (home.bin / "murmelo").stat().st_ino == host
        assert home.setup_leftovers() == []
    # A complete bin folder is left as it is.
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0 and UNPACKING not in out


def test_a_failed_setup_leaves_a_removal_that_removes_it(tmp_path):
    home = Home(tmp_path)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert home.bin.is_dir()
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not home.root.exists()
    assert not home.vendor.exists()
    assert list(home.data.iterdir()) == []


def non_utf8_data_home(base):
    home = Home(base, os.fsdecode(b"data-\xff"))
    return home, str(home.root).replace(os.fsdecode(b"\xff"), "\ufffd")


def vendor_link_to_non_utf8(base):
    home = Home(base)
    target = base / os.fsdecode(b"\xe9t\xe9")
    target.mkdir()
    home.data.mkdir()
    home.vendor.symlink_to(target)
    return home, str(base) + "/\ufffdt\ufffd/whisper-native"


@pytest.mark.parametrize("make_home", [non_utf8_data_home, vendor_link_to_non_utf8],
                         ids=["data-home", "link-target"])
def test_a_data_path_that_is_not_utf8_is_refused_before_any_work(tmp_path, make_home):
    home, shown = make_home(tmp_path)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert out == TITLE + PROMPT
    assert err == FAILED + NOT_UTF8 + shown + "\n"
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before
