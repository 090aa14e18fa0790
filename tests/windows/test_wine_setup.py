"""murmelo.exe --setup and --verify-setup under Wine, as the installer runs it
on Windows: the converter and recogniser checks, the English model, the
private runtime from the repacked Windows CPython unpacked by tar.exe with
real pip, numpy and ONNX Runtime wheels, the phone model and the assessor's
self-check, then both hosts registered with Wine's reg.exe. Afterwards the
registered hosts answer: murmelo.exe compares jfk.mp3 and phonetta.exe scores
real speech with the real phone model under Windows Python.

Each case has an install root of its own under a user folder "Jörg Müller",
as a fresh local application data folder; the cases that look at the
registry clear both keys first."""
import base64
import hashlib
import json
import os
import shutil
import sys
from pathlib import Path

import pytest

from wine_harness import ROOT, TEST_MODEL, TEST_MODEL_FILE, TEST_MODEL_NAME, WHISPER_DIR
from wine_setup import (ENGLISH_LINE, HOSTS, INPUTS, MODEL_LINE, PROBE, PRONUNCIATION_PREFIX, RUNTIME_LINE,
                        WindowsMirror, WineSetupInstall, converse, forget_registration, host_lines, install_tar,
                        last_error_line, prefix_folder, registry_value, system32, wine, windows_path)

sys.path.insert(0, str(ROOT / "tools" / "pronunciation"))
import spoken  # noqa: E402

JFK_TEXT = ("And so, my fellow Americans: ask not what your country can do for you, ask what you can do "
            "for your country.")
EXECUTABLES = {"com.local.veroka_pronunciation": "phonetta.exe", "com.local.veroka_whisper": "murmelo.exe"}


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def local_data(name):
    """A fresh local application data folder of the user "Jörg Müller"."""
    folder = prefix_folder() / "drive_c" / "users" / "J\u00f6rg M\u00fcller" / "AppData" / name
    shutil.rmtree(folder, ignore_errors=True)
    return folder


@pytest.fixture(scope="module")
def mirror():
    install_tar()
    with WindowsMirror() as serving:
        yield serving


@pytest.fixture(scope="module")
def provisioned(mirror):
    """A fresh "--setup" from an unpacked bin folder, then a second one."""
    forget_registration()
    installation = WineSetupInstall(local_data("Local")).unpack()
    before = mirror.downloads()
    first = installation.setup(mirror.port)
    after_first = mirror.downloads()
    second = installation.setup(mirror.port)
    return installation, first, second, (before, after_first, mirror.downloads())


def registered_executable(host):
    """The executable that Chrome would start for the host: the registry
    value names the manifest, whose "path" names the program."""
    manifest_path = registry_value(host)
    assert manifest_path, f"{host} is not registered"
    unix = prefix_folder() / "drive_c" / manifest_path[3:].replace("\\", "/")
    return json.loads(unix.read_text(encoding="utf-8"))["path"]


# ---------------------------------------------------------------------------
# A user's installation: "--setup", then "--setup" again


def test_setup_provides_everything_and_registers_both_hosts(provisioned):
    installation, first, _, (before, after, _) = provisioned
    out, err = first.stdout.decode("utf-8", "replace"), first.stderr.decode("utf-8", "replace")
    assert first.returncode == 0, err
    assert host_lines(out) == [ENGLISH_LINE, RUNTIME_LINE, MODEL_LINE]
    assert out.startswith(ENGLISH_LINE + "\n" + RUNTIME_LINE + "\n")
    assert "Could not" not in err
    assert [b - a for a, b in zip(before, after)] == [1, 1, 1, 1]
    assert sha256(installation.pronunciation_model()) == sha256(INPUTS["TEST_PRONUNCIATION_MODEL"])
    assert sha256(installation.models / TEST_MODEL_FILE) == sha256(TEST_MODEL)
    assert installation.setup_folders() == []
    assert sorted(os.listdir(installation.bin / "ipa-runtime")) == ["python"]

    for host in HOSTS:
        manifest = installation.bin / f"{host}.json"
        assert registry_value(host) == windows_path(manifest)
        text = manifest.read_text(encoding="utf-8")
        assert "\\\\J\u00f6rg M\u00fcller\\\\" in text  # backslashes escaped, letters as they are
        members = json.loads(text)
        assert list(members) == ["allowed_origins", "description", "name", "path", "type"]
        assert members["name"] == host and members["type"] == "stdio"
        assert members["path"] == windows_path(installation.bin / EXECUTABLES[host])
        assert not text.endswith("\n")

    imported = wine(installation.interpreter(), "-I", "-c",
                    "import numpy, onnxruntime; print(numpy.__version__, onnxruntime.__version__)", timeout=300)
    assert imported.returncode == 0, imported.stderr
    assert imported.stdout.decode().split() == ["2.1.3", "1.32.0"]


def test_second_setup_downloads_nothing_and_writes_no_line(provisioned):
    installation, _, second, (_, after_first, after_second) = provisioned
    assert second.returncode == 0, second.stderr
    assert second.stdout == b""
    assert after_second == after_first
    for host in HOSTS:
        assert registry_value(host) == windows_path(installation.bin / f"{host}.json")


def test_registered_whisper_host_compares_jfk(provisioned):
    executable = registered_executable("com.local.veroka_whisper")
    audio = base64.b64encode((WHISPER_DIR / "jfk.mp3").read_bytes()).decode()
    reply = converse([executable], {"type": "compare", "model": TEST_MODEL_NAME, "site": JFK_TEXT,
                                    "audio": audio})[-1]
    assert reply["rows"] == [] and reply["empty"] is False
    linux = linux_words()
    assert [word[0] for word in reply["words"]] == [word[0] for word in linux]
    # A word ends at its last token's DTW time, which the two builds place
    # within 100 ms of each other; it starts where the word or the
    # punctuation mark before it ended, and the builds do not always time a
    # mark alike, so only the ends are held to the tolerance.
    for windows_word, linux_word in zip(reply["words"], linux):
        assert abs(windows_word[2] - linux_word[2]) <= 0.15, (windows_word, linux_word)
        assert windows_word[1] <= windows_word[2]


def linux_words():
    """The Linux test build's words for jfk.mp3 with the same model."""
    import tempfile
    linux_build = Path(os.environ.get("MURMELO_BUILD", ROOT / "build"))
    sys.path.insert(0, str(ROOT / "tests" / "chromium"))
    import harness
    with tempfile.TemporaryDirectory() as folder:
        bin_folder, models = Path(folder) / "bin", Path(folder) / "data" / "models"
        bin_folder.mkdir()
        models.mkdir(parents=True)
        shutil.copy(linux_build / "host" / "murmelo-test", bin_folder / "murmelo")
        os.symlink(harness.converter(), bin_folder / "ffmpeg")
        for name in ("whisper-cli", "whisper-cli-avx2"):
            os.symlink(WHISPER_DIR / name, bin_folder / name)
        os.symlink(TEST_MODEL, models / TEST_MODEL_FILE)
        return spoken.word_times(str(bin_folder / "murmelo"), TEST_MODEL_NAME, str(WHISPER_DIR / "jfk.mp3"),
                                 JFK_TEXT, dict(os.environ, TMPDIR=folder))


def test_registered_pronunciation_host_scores_real_speech(provisioned, tmp_path):
    executable = registered_executable("com.local.veroka_pronunciation")
    assert executable.endswith("\\phonetta.exe")

    def score(audio, ipa):
        return converse([executable], {"variants": [ipa], "audio": base64.b64encode(audio).decode()})[-1]

    five = spoken.webm(os.path.join(spoken.TESTDATA, spoken.READINGS["five five"][0]), str(tmp_path / "five.webm"))
    own, other = score(five, "\u02c8fa\u026av\u02c8fa\u026av"), score(five, "\u02c8na\u026an\u02c8na\u026an")
    assert own["score"] >= 80, own
    assert other["score"] is None or other["score"] <= own["score"] - 30, other

    # A word cut from running speech at the times the registered Whisper host gives it.
    murmelo = registered_executable("com.local.veroka_whisper")
    recording = os.path.join(spoken.TESTDATA, spoken.READINGS["ten of clubs"][0])
    audio = base64.b64encode(Path(recording).read_bytes()).decode()
    heard = converse([murmelo], {"type": "compare", "model": TEST_MODEL_NAME, "site": "ten of clubs",
                                 "audio": audio})[-1]["words"]
    ten, _ = spoken.cut_word(recording, heard, "ten", str(tmp_path / "ten.webm"))
    own, other = score(ten, "\u02c8t\u025bn"), score(ten, spoken.OTHER_WORDS["ten"])
    assert matched_share(own) >= 0.6, own
    assert matched_share(other) <= 0.25, other
    if own["score"] is not None:
        assert other["score"] is None or other["score"] <= own["score"] - 30, (own, other)


def matched_share(body):
    assert "error" not in body, body
    targets = [cell for cell in body["alignment"] if cell["target"] is not None]
    return sum(cell["match"] for cell in targets) / len(targets)


# ---------------------------------------------------------------------------
# "--verify-setup" on a bare folder


def test_verify_setup_provides_what_is_missing_and_registers_nothing(mirror):
    forget_registration()
    installation = WineSetupInstall(local_data("Local verify")).unpack()
    before = mirror.downloads()
    done = installation.setup(mirror.port, "--verify-setup")
    assert done.returncode == 0, done.stderr
    assert host_lines(done.stdout.decode()) == [ENGLISH_LINE, RUNTIME_LINE, MODEL_LINE]
    assert [b - a for a, b in zip(before, mirror.downloads())] == [1, 1, 1, 1]
    assert installation.interpreter().is_file()
    assert sha256(installation.pronunciation_model()) == sha256(INPUTS["TEST_PRONUNCIATION_MODEL"])
    assert installation.setup_folders() == []
    assert [registry_value(host) for host in HOSTS] == [None, None]
    assert not any((installation.bin / f"{host}.json").exists() for host in HOSTS)


# ---------------------------------------------------------------------------
# Failures: one line on standard error, exit code 1, nothing left half-made


def test_failed_english_model_download_leaves_the_runtime_untouched():
    installation = WineSetupInstall(local_data("Local no model")).unpack()
    with WindowsMirror(english_model=False) as without_model:
        done = installation.setup(without_model.port)
        downloads = without_model.downloads()
    assert done.returncode == 1
    assert done.stderr == b"Could not prepare the English model: download returned HTTP 404\n"
    assert done.stdout.decode() == ENGLISH_LINE + "\n"
    assert downloads[1:] == (0, 0, 0)
    assert os.listdir(installation.models) == []
    assert not (installation.bin / "ipa-runtime").exists()
    assert installation.setup_folders() == []


def with_english_model(installation):
    installation.models.mkdir(parents=True)
    os.link(TEST_MODEL, installation.models / TEST_MODEL_FILE)
    return installation


def test_wheel_hash_mismatch_fails_row_four_and_leaves_no_setup_folder(mirror, tmp_path):
    requirements = INPUTS["WIN_TEST_REQUIREMENTS"].read_text().splitlines()
    # flatbuffers' hash with its last digit changed: the wheel the index serves no longer matches.
    changed = [line[:-1] + ("0" if line[-1] != "0" else "1") if line.startswith("flatbuffers==") else line
               for line in requirements]
    (tmp_path / "requirements.txt").write_text("\n".join(changed) + "\n")
    installation = with_english_model(
        WineSetupInstall(local_data("Local hash")).unpack(requirements=tmp_path / "requirements.txt"))
    done = installation.setup(mirror.port)
    out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    assert done.returncode == 1
    assert "THESE PACKAGES DO NOT MATCH THE HASHES" in err
    assert last_error_line(done.stderr) == PRONUNCIATION_PREFIX + "exit status 1"
    assert host_lines(out) == [RUNTIME_LINE]
    assert installation.setup_folders() == []
    assert not (installation.bin / "ipa-runtime").exists()
    assert not installation.pronunciation_model().exists()


def test_without_system_root_the_unpack_step_fails(mirror):
    installation = with_english_model(WineSetupInstall(local_data("Local no SystemRoot")).unpack())
    before = mirror.downloads()
    done = installation.setup_without_system_root(mirror.port)
    assert done.returncode == 1
    assert done.stderr.decode() == PRONUNCIATION_PREFIX + \
        "tar.exe cannot be found: the environment variable SystemRoot is not set\n"
    assert done.stdout.decode() == RUNTIME_LINE + "\n"
    # The archive was downloaded, then went with the setup folder.
    assert [b - a for a, b in zip(before, mirror.downloads())] == [0, 0, 1, 0]
    assert installation.setup_folders() == []
    assert not (installation.bin / "ipa-runtime").exists()


def test_without_tar_the_unpack_step_fails(mirror):
    installation = with_english_model(WineSetupInstall(local_data("Local no tar")).unpack())
    (system32() / "tar.exe").unlink()
    try:
        done = installation.setup(mirror.port)
    finally:
        install_tar()
    err = done.stderr.decode()
    assert done.returncode == 1
    assert err.startswith(PRONUNCIATION_PREFIX + "fork/exec C:\\windows\\System32\\tar.exe: ") and \
        err.count("\n") == 1, err
    assert done.stdout.decode() == RUNTIME_LINE + "\n"
    assert installation.setup_folders() == []
    assert not (installation.bin / "ipa-runtime").exists()


def test_failing_reg_exe_stops_at_the_pronunciation_host(provisioned):
    installation = provisioned[0].copy_to(local_data("Local reg"))
    forget_registration()
    reg = system32() / "reg.exe"
    saved = reg.with_name("reg.exe.saved")
    shutil.move(reg, saved)
    # The probe exits with status 2 on reg.exe's arguments. Wine runs its
    # own reg.exe unless told to take the file in system32.
    shutil.copy(PROBE, reg)
    try:
        done = installation.setup(0, WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "") + ";reg.exe=n")
    finally:
        reg.unlink()
        shutil.move(saved, reg)
    assert done.returncode == 1
    # The self-check's own messages may come first; the host's line is the error's text alone.
    assert last_error_line(done.stderr) == "exit status 2"
    assert host_lines(done.stdout.decode()) == []
    assert (installation.bin / "com.local.veroka_pronunciation.json").exists()
    assert not (installation.bin / "com.local.veroka_whisper.json").exists()
    assert [registry_value(host) for host in HOSTS] == [None, None]
