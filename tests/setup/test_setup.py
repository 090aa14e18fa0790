"""Setup mode of the test build, black box: an unpacked bin folder in a private
home, the loopback mirror for every download, the real converter, recogniser,
system Python, pip and assessor."""
import hashlib
import json
import os
import pty
import select
import shutil
import socket
import stat
import subprocess
from pathlib import Path

import pytest

from installation import (BUILD, ENGLISH_LINE, HOSTS, MODEL_LINE, PRONUNCIATION_MODEL, PRONUNCIATION_PREFIX,  # noqa: F401
                          RUNTIME_LINE, TEST_MODEL, WHISPER_MODEL_FILE, Installation, Mirror, harness, host_lines)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def expected_manifest(executable, host):
    members = {"allowed_origins": [harness.extension_origin()], "description": "Rozuvaz for Veroka local speech tools",
               "name": host, "path": str(executable), "type": "stdio"}
    return json.dumps(members, separators=(",", ":")).replace("&", "\\u0026")


def with_english_model(installation):
    """Puts the English test model in place, as an earlier setup would have."""
    installation.models.mkdir(parents=True, exist_ok=True)
    os.link(TEST_MODEL, installation.models / WHISPER_MODEL_FILE)
    return installation


def has_avx2():
    flags = Path("/proc/cpuinfo").read_text().split()
    return all(flag in flags for flag in ("avx2", "fma", "f16c"))


# ---------------------------------------------------------------------------
# A user's installation: "--verify-setup" first, then "--setup"


def test_verify_setup_installs_what_is_missing_and_registers_nothing(provisioned):
    verify, installation = provisioned.verify, provisioned.installation
    assert verify.stderr == ""
    assert host_lines(verify.stdout) == [ENGLISH_LINE, RUNTIME_LINE, MODEL_LINE]
    assert verify.stdout.startswith(ENGLISH_LINE + "\n" + RUNTIME_LINE + "\n")
    before, after, _ = provisioned.downloads
    assert [b - a for a, b in zip(before, after)] == [1, 1, 1]
    assert provisioned.registered_by_verify == []
    assert os.access(installation.interpreter(), os.X_OK)
    assert sha256(installation.pronunciation_model()) == sha256(PRONUNCIATION_MODEL)
    assert installation.setup_folders() == []


def test_second_setup_is_silent_downloads_nothing_and_registers_both_hosts(provisioned):
    setup, installation = provisioned.setup, provisioned.installation
    assert (setup.stdout, setup.stderr) == ("", "")
    _, after_verify, after_setup = provisioned.downloads
    assert after_setup == after_verify
    executables = {"com.local.veroka_pronunciation": installation.bin / "phonetta",
                   "com.local.veroka_whisper": installation.host}
    for host in HOSTS:
        content = expected_manifest(executables[host], host)
        assert "\\u0026co" in content
        for path in installation.manifests(host):
            assert path.read_text() == content, path
            assert stat.S_IMODE(path.stat().st_mode) == 0o600, path


def test_self_check_still_runs_with_everything_in_place(provisioned, tmp_path, mirror):
    """A working runtime and model are left as they are; the self-check finds what else is missing."""
    installation = provisioned.installation.copy_to(tmp_path)
    (installation.bin / "vocab.json").unlink()
    runtime = installation.bin / "ipa-runtime"
    kept = (runtime.stat().st_ino, installation.interpreter().lstat().st_ino)
    before = mirror.downloads()
    result = installation.setup(mirror.port)
    assert result.returncode == 1
    # The runtime works, so the check's own words are shown and the runtime stays.
    assert "cannot load the phone vocabulary" in result.stderr
    assert result.stderr.splitlines()[-1] == PRONUNCIATION_PREFIX + "exit status 1"
    assert (runtime.stat().st_ino, installation.interpreter().lstat().st_ino) == kept
    assert host_lines(result.stdout) == []
    assert mirror.downloads() == before
    assert not any(path.exists() for host in HOSTS for path in installation.manifests(host))


def test_model_with_one_byte_changed_is_downloaded_again(provisioned, tmp_path, mirror):
    installation = provisioned.installation.copy_to(tmp_path)
    model = installation.pronunciation_model()
    changed = bytearray(model.read_bytes())
    changed[len(changed) // 2] ^= 0x01
    model.unlink()  # a hard link to the original: replace, do not write through
    model.write_bytes(bytes(changed))
    english, pronunciation, index = mirror.downloads()
    result = installation.setup(mirror.port)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == MODEL_LINE + "\n"
    assert mirror.downloads() == (english, pronunciation + 1, index)
    assert sha256(model) == sha256(PRONUNCIATION_MODEL)


# ---------------------------------------------------------------------------
# The converter and recogniser checks


def test_converter_that_cannot_run_fails_row_one(tmp_path, mirror):
    cases = [
        ("missing", None, "fork/exec {path}: no such file or directory"),
        ("failing", "#!/bin/sh\nexit 3\n", "exit status 3"),
    ]
    for name, script, error in cases:
        installation = Installation(tmp_path / name).unpack(without=("ffmpeg",))
        converter = installation.bin / "ffmpeg"
        if script:
            converter.write_text(script)
            converter.chmod(0o700)
        before = mirror.downloads()
        result = installation.setup(mirror.port)
        assert result.returncode == 1, name
        assert result.stderr == "%s did not run: %s\n" % (converter, error.format(path=converter)), name
        assert result.stdout == ""
        assert mirror.downloads() == before


@pytest.mark.parametrize("mode", ["--setup", "--verify-setup"])
def test_a_path_that_is_not_utf8_is_refused_before_any_step(tmp_path, mirror, mode):
    """Browsers read the registered path as UTF-8 JSON text: from such a folder no registration could work."""
    installation = Installation(tmp_path / os.fsdecode(b"caf\xe9 \xff")).unpack()
    marker = tmp_path / "converter-ran"
    converter = installation.bin / "ffmpeg"
    converter.unlink()
    converter.write_text("#!/bin/sh\ntouch '%s'\n" % marker)
    converter.chmod(0o700)
    before = mirror.downloads()
    result = subprocess.run([str(installation.host), mode], stdin=subprocess.DEVNULL, capture_output=True,
                            env=installation.env(mirror.port), timeout=900)
    shown = os.fsencode(str(installation.host)).decode("utf-8", errors="replace")
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "The helper's path is not valid UTF-8 text, which browsers need to find the helper; install it in a "
        "folder whose path is UTF-8: %s\n" % shown)
    assert result.stdout == b""
    assert not marker.exists()
    assert mirror.downloads() == before
    assert not installation.data.exists()
    assert [path for host in HOSTS for path in installation.manifests(host) if path.exists()] == []


@pytest.mark.skipif(not has_avx2(), reason="the processor has no AVX2")
def test_missing_avx2_build_fails_row_two_without_trying_the_generic_one(tmp_path, mirror):
    installation = Installation(tmp_path).unpack(without=("whisper-cli-avx2",))
    marker = tmp_path / "generic-build-ran"
    generic = installation.bin / "whisper-cli"
    generic.unlink()
    generic.write_text("#!/bin/sh\ntouch '%s'\n" % marker)
    generic.chmod(0o700)
    result = installation.setup(mirror.port)
    avx2 = installation.bin / "whisper-cli-avx2"
    assert result.returncode == 1
    assert result.stderr == "%s did not run: fork/exec %s: no such file or directory\n" % (avx2, avx2)
    assert not marker.exists()


# ---------------------------------------------------------------------------
# Failures of the model and the runtime


def test_failed_english_model_download_leaves_the_runtime_untouched(tmp_path):
    installation = Installation(tmp_path).unpack()
    with Mirror(english_model=False) as without_model:
        result = installation.setup(without_model.port)
        downloads = without_model.downloads()
    assert result.returncode == 1
    assert result.stderr == "Could not prepare the English model: download returned HTTP 404\n"
    assert result.stdout == ENGLISH_LINE + "\n"
    assert downloads[1:] == (0, 0)
    assert sorted(os.listdir(installation.models)) == []
    assert not (installation.bin / "ipa-runtime").exists()
    assert installation.setup_folders() == []


def test_missing_system_python_is_named(tmp_path, mirror):
    installation = with_english_model(Installation(tmp_path).unpack())
    result = installation.setup(mirror.port, MURMELO_TEST_SYSTEM_PYTHON="/nonexistent/python3")
    assert result.returncode == 1
    assert result.stderr == PRONUNCIATION_PREFIX + \
        "the private pronunciation runtime needs Python 3.11 or later as /nonexistent/python3\n"
    assert result.stdout == RUNTIME_LINE + "\n"
    assert installation.setup_folders() == []
    assert not (installation.bin / "ipa-runtime").exists()


def test_two_setups_at_once_both_succeed_with_one_runtime(tmp_path, mirror):
    installation = with_english_model(Installation(tmp_path).unpack())
    runs = [subprocess.Popen([str(installation.host), "--setup"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=installation.env(mirror.port)) for _ in range(2)]
    outcomes = [run.communicate(timeout=900) for run in runs]
    assert [run.returncode for run in runs] == [0, 0], [err for _, err in outcomes]
    assert os.access(installation.interpreter(), os.X_OK)
    assert sorted(os.listdir(installation.bin / "ipa-runtime")) == ["python"]
    assert installation.setup_folders() == []
    assert sha256(installation.pronunciation_model()) == sha256(PRONUNCIATION_MODEL)
    assert [name for name in os.listdir(installation.models) if name.startswith(".")] == []
    for host in HOSTS:
        assert all(path.exists() for path in installation.manifests(host))


def test_shipped_build_checks_its_default_model_whole(provisioned, tmp_path):
    """A file with the shipped default model's size and magic, which a status request accepts, is not
    accepted by setup: it goes to download the model again. The download is sent to a proxy on a loopback
    port where nothing listens, so nothing leaves the machine, and the file stays as it was."""
    installation = provisioned.installation.copy_to(tmp_path)
    installation.host.unlink()
    shutil.copy(BUILD / "host" / "murmelo", installation.host)
    model = installation.models / "ggml-medium.en-q5_0.bin"
    with open(model, "wb") as stand_in:
        stand_in.write(b"lmgg")
        stand_in.truncate(539225533)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        proxy = "http://127.0.0.1:%d" % probe.getsockname()[1]
    result = installation.setup(port=9, mode="--verify-setup", https_proxy=proxy, HTTPS_PROXY=proxy,
                                no_proxy="", NO_PROXY="")
    assert result.returncode == 1
    assert result.stdout == "Downloading ggml-medium.en-q5_0.bin\u2026\n"
    assert result.stderr.startswith("Could not prepare the English model: "), result.stderr
    assert result.stderr.count("\n") == 1
    assert model.stat().st_size == 539225533 and model.read_bytes()[:4] == b"lmgg"


# ---------------------------------------------------------------------------
# Registration


def test_registration_failures(provisioned, tmp_path, mirror):
    def chromium_is_a_file(installation):
        (installation.config_home / "chromium").write_text("not a folder")
        return "mkdir %s/chromium/NativeMessagingHosts: not a directory" % installation.config_home

    def whisper_manifest_is_a_folder(installation):
        blocked = installation.config_home / "chromium" / "NativeMessagingHosts" / "com.local.veroka_whisper.json"
        (blocked / "inside").mkdir(parents=True)
        return "Could not connect Whisper to Chrome: rename "

    for number, (block, registered) in enumerate([(chromium_is_a_file, []),
                                                  (whisper_manifest_is_a_folder, ["com.local.veroka_pronunciation"])]):
        installation = provisioned.installation.copy_to(tmp_path / str(number))
        expected = block(installation)
        result = installation.setup(mirror.port)
        assert result.returncode == 1, block.__name__
        assert result.stdout == ""
        assert result.stderr.startswith(expected) and result.stderr.count("\n") == 1, result.stderr
        # The pronunciation host is registered first and stays registered; the
        # Whisper host is not registered after the pronunciation host failed.
        pronunciation = installation.manifests("com.local.veroka_pronunciation")
        assert pronunciation[0].exists() and pronunciation[1].exists()
        assert pronunciation[2].exists() == bool(registered)
        whisper = installation.manifests("com.local.veroka_whisper")
        assert whisper[0].exists() == bool(registered)


# ---------------------------------------------------------------------------
# A person at a terminal


def test_download_progress_updates_in_place_on_a_terminal(tmp_path, mirror):
    installation = Installation(tmp_path).unpack()
    controller, terminal = pty.openpty()
    # Stop right after the English model, at the runtime's first step.
    process = subprocess.Popen([str(installation.host), "--setup"], stdin=subprocess.DEVNULL, stdout=terminal,
                               stderr=subprocess.PIPE,
                               env=installation.env(mirror.port, MURMELO_TEST_SYSTEM_PYTHON="/nonexistent/python3"))
    os.close(terminal)
    output = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 120)
        if not ready:
            break
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's other side closed
            break
        if not chunk:
            break
        output += chunk
    os.close(controller)
    process.wait(timeout=60)
    text = output.decode().replace("\r\n", "\n")
    english, rest = text.split(ENGLISH_LINE + "\n", 1)
    progress, after = rest.split("\n", 1)
    assert english == ""
    assert progress.startswith("\r") and progress.count("\r") >= 1
    updates = [part.replace("\x1b[K", "") for part in progress.split("\r")[1:]]
    assert updates[-1].startswith(" 100%  77.7 of 77.7 MB  ") and updates[-1].endswith(" MB/s"), updates[-1]
    assert after == RUNTIME_LINE + "\n"
