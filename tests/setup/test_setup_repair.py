"""Setup mode as a repair: whatever earlier runs left or broke, a later "--setup"
or "--verify-setup" puts right. Each case runs the test build in a private home
against the loopback mirror."""
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

import pytest

from installation import (BUILD, PRONUNCIATION_MODEL, PRONUNCIATION_PATH, ROOT, TEST_MODEL, WHISPER_MODEL_FILE,
                          Installation, Mirror)
from test_setup import ENGLISH_LINE, RUNTIME_LINE, host_lines, sha256, with_english_model

sys.path.insert(0, str(ROOT / "tools" / "testing"))
from processes import processes_running_from  # noqa: E402

ENGLISH_PATH = "/models/" + WHISPER_MODEL_FILE
INDEX_PATHS = ["/simple/%s/" % name for name in ("flatbuffers", "numpy", "onnxruntime", "packaging", "protobuf")]
# Half an hour: long past the time a live run leaves its entry unchanged.
LONG_AGO = time.time() - 1800


def wait_for(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "never happened: " + what
        time.sleep(0.05)


def leftovers(installation):
    """The setup folders in the bin folder and the partial downloads in the models folder."""
    found = [path.name for path in installation.bin.iterdir() if path.name.startswith(".ipa-setup-")]
    if installation.models.exists():
        found += [path.name for path in installation.models.iterdir() if path.name.startswith(".download-")]
    return sorted(found)


def partial_download(installation):
    """True once a partial download holds the stalling mirror's first kilobyte."""
    if not installation.models.exists():
        return False
    return any(path.name.startswith(".download-") and path.stat().st_size >= 1024
               for path in installation.models.iterdir())


# The points at which a setup is ended from outside: the installation it
# starts from, what the mirror holds back, and how to tell that setup waits there.
def at_english_download(provisioned, home, mirror):
    return Installation(home).unpack(), [ENGLISH_PATH], partial_download


def at_runtime_build(provisioned, home, mirror):
    return (with_english_model(Installation(home).unpack()), INDEX_PATHS,
            lambda installation: sum(mirror.requests(path) for path in INDEX_PATHS) > 0)


def at_pronunciation_download(provisioned, home, mirror):
    installation = provisioned.installation.copy_to(home)
    installation.pronunciation_model().unlink()
    return installation, [PRONUNCIATION_PATH], partial_download


POINTS = [at_english_download, at_runtime_build, at_pronunciation_download]


def start_setup_held_at(point, provisioned, home):
    """A setup in a session of its own, waiting at the point; returns it, its installation and its mirror."""
    stalling = Mirror(stall=INDEX_PATHS + [ENGLISH_PATH, PRONUNCIATION_PATH])
    installation, _, reached = point(provisioned, home, stalling)
    process = subprocess.Popen([str(installation.host), "--setup"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True,
                               env=installation.env(stalling.port))
    wait_for(lambda: reached(installation) or process.poll() is not None, point.__name__)
    assert process.poll() is None, process.communicate()
    return process, installation, stalling


# ---------------------------------------------------------------------------
# Ended from outside: a ^C at the installer's terminal reaches the whole
# group; a closed terminal or a kill reaches the host.


@pytest.mark.parametrize("point, how", [(at_english_download, "SIGTERM"), (at_runtime_build, "SIGINT"),
                                        (at_pronunciation_download, "SIGHUP"), (at_runtime_build, "SIGTERM")])
def test_setup_ended_from_outside_stops_its_children_and_leaves_nothing(provisioned, tmp_path, point, how):
    process, installation, stalling = start_setup_held_at(point, provisioned, tmp_path)
    with stalling:
        number = getattr(signal, how)
        if how == "SIGINT":
            os.killpg(process.pid, number)
        else:
            process.send_signal(number)
        out, err = process.communicate(timeout=30)
    assert process.returncode == -number, err
    # No step failed: the host writes no failure line (pip, reached by the ^C too, may say it was stopped).
    assert "Could not" not in err and "did not run" not in err, err
    assert leftovers(installation) == []
    assert not (installation.bin / "ipa-runtime").exists() or point is at_pronunciation_download
    assert processes_running_from(installation.bin) == []


@pytest.mark.parametrize("point", POINTS)
def test_rerun_removes_what_a_killed_setup_left(provisioned, tmp_path, mirror, point):
    process, installation, stalling = start_setup_held_at(point, provisioned, tmp_path)
    with stalling:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=30)
    left = leftovers(installation)
    assert left != []
    for name in left:
        folder = installation.bin if name.startswith(".ipa-setup-") else installation.models
        os.utime(folder / name, (LONG_AGO, LONG_AGO), follow_symlinks=False)
    # What a setup running at the same time has just made is not touched, nor
    # a link with a leftover's name, nor what it leads to.
    installation.models.mkdir(exist_ok=True)
    (installation.models / ".download-live").write_bytes(b"x" * 10)
    (installation.bin / ".ipa-setup-live").mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep").write_text("not setup's")
    for link in (installation.bin / ".ipa-setup-link", installation.models / ".download-link"):
        link.symlink_to(elsewhere)
        os.utime(link, (LONG_AGO, LONG_AGO), follow_symlinks=False)
    result = installation.setup(mirror.port)
    assert (result.returncode, result.stderr) == (0, "")
    assert leftovers(installation) == [".download-link", ".download-live", ".ipa-setup-link", ".ipa-setup-live"]
    assert (elsewhere / "keep").read_text() == "not setup's"
    assert sha256(installation.models / WHISPER_MODEL_FILE) == sha256(TEST_MODEL)
    assert sha256(installation.pronunciation_model()) == sha256(PRONUNCIATION_MODEL)


# ---------------------------------------------------------------------------
# A server that stops sending


def test_low_speed_limit_ends_a_stalled_download_but_not_a_slow_one(tmp_path):
    # A server that stops after the first kilobyte: setup fails within seconds and keeps no partial file.
    installation = Installation(tmp_path / "stalled").unpack()
    with Mirror(stall=[ENGLISH_PATH]) as stalling:
        started = time.monotonic()
        result = installation.setup(stalling.port, MURMELO_TEST_STALL_SECONDS=2)
        took = time.monotonic() - started
    assert result.returncode == 1
    assert result.stderr == "Could not prepare the English model: " \
                            "the download stalled: less than 1 kB a second arrived for 2 seconds\n"
    assert took < 30
    assert os.listdir(installation.models) == []

    # A line at about 2 kB a second that takes longer than the stall time still fetches the fixture model.
    installation = Installation(tmp_path / "slow").unpack()
    body = json.dumps({"type": "installModel", "model": "test-fixture"}).encode()
    with Mirror(trickle=["/models/ggml-test-fixture.bin"]) as trickling:
        started = time.monotonic()
        run = subprocess.run([str(installation.host)], input=struct.pack("<I", len(body)) + body,
                             capture_output=True, timeout=120,
                             env=installation.env(trickling.port, MURMELO_TEST_STALL_SECONDS=1))
        took = time.monotonic() - started
    assert run.stdout[4:] == b'{"ok":true}'
    assert took > 1.5
    model = installation.models / "ggml-test-fixture.bin"
    assert hashlib.sha256(model.read_bytes()).hexdigest() == \
        "d889d40b60f56c5a548e4114f6af49005e2f144dd2bf63ca94940f20090897af"


# ---------------------------------------------------------------------------
# A model damaged in place


@pytest.mark.parametrize("mode", ["--setup", "--verify-setup"])
def test_english_model_damaged_in_place_is_downloaded_again(provisioned, tmp_path, mirror, mode):
    installation = provisioned.installation.copy_to(tmp_path)
    model = installation.models / WHISPER_MODEL_FILE
    damaged = bytearray(model.read_bytes())
    middle = len(damaged) // 2
    damaged[middle:middle + 4096] = bytes(4096)
    model.unlink()  # a hard link to the original: replace, do not write through
    model.write_bytes(bytes(damaged))
    english, pronunciation, index = mirror.downloads()
    result = installation.setup(mirror.port, mode)
    assert (result.returncode, result.stderr) == (0, "")
    assert host_lines(result.stdout) == [ENGLISH_LINE]
    assert mirror.downloads() == (english + 1, pronunciation, index)
    assert sha256(model) == sha256(TEST_MODEL)


# ---------------------------------------------------------------------------
# A damaged private runtime


def emptied(installation):
    shutil.rmtree(installation.bin / "ipa-runtime")
    (installation.bin / "ipa-runtime").mkdir()


def interpreter_link_dangling(installation):
    """As after the system's Python was upgraded: the links to it name one that has gone."""
    for entry in (installation.bin / "ipa-runtime" / "python" / "bin").glob("python*"):
        if entry.is_symlink() and os.readlink(entry).startswith("/"):
            entry.unlink()
            entry.symlink_to("/usr/bin/python3.0-removed")
    assert not installation.interpreter().exists()


def package_deleted(name):
    def delete(installation):
        site = next((installation.bin / "ipa-runtime" / "python" / "lib").glob("python3*/site-packages"))
        shutil.rmtree(site / name)
    delete.__name__ = name + "_deleted"
    return delete


def runtime_a_file(installation):
    shutil.rmtree(installation.bin / "ipa-runtime")
    (installation.bin / "ipa-runtime").write_text("not a runtime")


@pytest.mark.parametrize("damage", [emptied, interpreter_link_dangling, package_deleted("numpy"),
                                    package_deleted("onnxruntime"), runtime_a_file])
def test_broken_runtime_is_replaced(provisioned, tmp_path, mirror, damage):
    installation = provisioned.installation.copy_to(tmp_path)
    damage(installation)
    english, pronunciation, _ = mirror.downloads()
    result = installation.setup(mirror.port)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert host_lines(result.stdout) == [RUNTIME_LINE]
    assert mirror.downloads()[:2] == (english, pronunciation)
    assert sorted(os.listdir(installation.bin / "ipa-runtime")) == ["python"]
    subprocess.run([str(installation.interpreter()), "-I", "-c", "import numpy, onnxruntime"], check=True)
    assert leftovers(installation) == []


def test_working_runtime_is_kept_untouched(provisioned, tmp_path, mirror):
    installation = provisioned.installation.copy_to(tmp_path)
    runtime = installation.bin / "ipa-runtime"
    before = (runtime.stat().st_ino, installation.interpreter().lstat().st_ino)
    result = installation.setup(mirror.port, "--verify-setup")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert (runtime.stat().st_ino, installation.interpreter().lstat().st_ino) == before


# ---------------------------------------------------------------------------
# File systems without "rename unless the name is taken" in one call (NFS,
# CIFS, some FUSE homes): renameat2 answers EINVAL there, injected by strace.


def under_strace(installation, port):
    env = installation.env(port)
    return subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=renameat2",
                           "-e", "inject=renameat2:error=EINVAL", str(installation.host), "--setup"],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=900)


@pytest.mark.parametrize("damage", [None, emptied])
def test_runtime_is_put_in_place_where_renameat2_answers_einval(provisioned, tmp_path, mirror, damage):
    if damage:
        installation = provisioned.installation.copy_to(tmp_path)
        damage(installation)
    else:
        installation = with_english_model(Installation(tmp_path).unpack())
    result = under_strace(installation, mirror.port)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert RUNTIME_LINE in host_lines(result.stdout)
    assert sorted(os.listdir(installation.bin / "ipa-runtime")) == ["python"]
    assert os.access(installation.interpreter(), os.X_OK)
    assert leftovers(installation) == []


def test_rename_unless_taken_without_renameat2():
    """The host's own rename tests, with every renameat2 answering EINVAL."""
    tests = BUILD / "host" / "host_tests"
    result = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=renameat2",
                             "-e", "inject=renameat2:error=EINVAL", str(tests),
                             "--gtest_filter=RenameNoReplace.*:PlatformFile.ARenameToANewNameNeverReplaces"], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout[-3000:]
    assert "[  PASSED  ]" in result.stdout and "0 tests" not in result.stdout
