"""The installer users get, built without a pronunciation-model address, carries the project's phone
model: its setup installs that model from the bin folder, offline, registers both hosts, and the
registered pronunciation host scores real speech with it. A bin folder whose model is gone or
damaged fails setup's pronunciation step, and the installer run again restores it.

The English model and the private runtime are put in place beforehand, as an earlier run would
have left them, so that nothing is downloaded; where the system lets the tests make a network namespace, setup runs
with no network at all. Setup checks the English model whole, and the real medium.en model cannot be
had here, so the installs run whisper-setup-shipped-check: the shipped installer whose host differs
from the shipped host only in the default model's pin, which is the English test model's; that
model is put in place under the default model's file name."""
import base64
import hashlib
import os
import subprocess
import sys
import tarfile

import pytest

from installer_harness import BUILD, ROOT, SHIPPED_INSTALLER, TITLE, UNPACKING, Home, registered

sys.path.insert(0, str(ROOT / "tests" / "setup"))
sys.path.insert(0, str(ROOT / "tools" / "pronunciation"))
from installation import PRONUNCIATION_PREFIX, SETTINGS, TEST_MODEL  # noqa: E402
import spoken  # noqa: E402

PAYLOAD = BUILD / "installer" / "payload-shipped.tar.gz"
CHECK_INSTALLER = BUILD / "installer" / "whisper-setup-shipped-check"
CHECK_PAYLOAD = BUILD / "installer" / "payload-shipped-check.tar.gz"
PHONE_MODEL_FILE = "pronunciation-hama-1.7.0-wav2vec2.onnx"
# The converted phone model's pin in the set-up (tools/pronunciation/phone-model.sh); the build's
# own pin must agree with it, or the installer is not built.
PHONE_MODEL_SHA256 = SETTINGS["TEST_PRONUNCIATION_MODEL_SHA256"]
ENGLISH_MODEL_FILE = "ggml-medium.en-q5_0.bin"

HOST_PROGRAMS = ("murmelo", "phonetta")

pytestmark = pytest.mark.skipif(
    not (SHIPPED_INSTALLER.exists() and CHECK_INSTALLER.exists()) and os.environ.get("MURMELO_REQUIRE_HOST") != "1",
    reason="the shipped installer or its shipped-check build is not built")


def runtime_path():
    step = ROOT / "tools" / "setup.d" / "30-assessor.sh"
    path = subprocess.run(["bash", str(step), "--print-path"], check=True, capture_output=True,
                          text=True).stdout.strip()
    if not os.path.isfile(os.path.join(path, "python", "bin", "python3")):
        subprocess.run(["bash", str(step)], check=True)
    return path


def offline():
    """The prefix that runs a program without any network, when the system allows it here."""
    try:
        subprocess.run(["unshare", "-n", "true"], check=True, capture_output=True, timeout=30)
        return ["unshare", "-n"]
    except (OSError, subprocess.SubprocessError):
        return []


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def prepared_home(base, payload=CHECK_PAYLOAD):
    """A home whose bin folder is the payload as the installer unpacks it, with the English model
    (the test model, as the shipped-check host pins it) and the private runtime in place and
    nothing registered."""
    home = Home(base)
    home.bin.mkdir(parents=True)
    with tarfile.open(payload) as archive:
        archive.extractall(home.bin)
    os.symlink(runtime_path(), home.bin / "ipa-runtime")
    models = home.root / "data" / "models"
    models.mkdir(parents=True)
    os.symlink(TEST_MODEL, models / ENGLISH_MODEL_FILE)
    return home


def payload_members(path):
    """Each entry of a payload archive: its name, then its mode and contents."""
    with tarfile.open(path) as archive:
        return {member.name: (member.mode, archive.extractfile(member).read() if member.isfile() else None)
                for member in archive.getmembers()}


def install(home):
    process = subprocess.run(offline() + [str(CHECK_INSTALLER)], input=b"\n", capture_output=True,
                             env=home.env(), cwd=home.base, timeout=900)
    return process.returncode, process.stdout.decode(), process.stderr.decode()


def setup(home):
    process = subprocess.run(offline() + [str(home.bin / "murmelo"), "--setup"], stdin=subprocess.DEVNULL,
                             capture_output=True, env=home.env(), timeout=900)
    return process.returncode, process.stdout.decode(), process.stderr.decode()


def installed_model(home):
    return home.root / "data" / "models" / PHONE_MODEL_FILE


def model_leftovers(home):
    return [p.name for p in (home.root / "data" / "models").iterdir() if p.name.startswith(".")]


def scores(home, tmp_path):
    """The scores of "five five", spoken, against its own IPA and against "nine nine", through the
    registered pronunciation host."""
    audio = spoken.webm(os.path.join(spoken.TESTDATA, spoken.READINGS["five five"][0]), str(tmp_path / "five.webm"))
    request = {"audio": base64.b64encode(audio).decode()}
    phonetta = [registered(home)[("google-chrome", "com.local.veroka_pronunciation")]]
    env = home.env()
    own = spoken.ask(phonetta, dict(request, variants=["ˈfaɪvˈfaɪv"]), env)[-1]
    other = spoken.ask(phonetta, dict(request, variants=["ˈnaɪnˈnaɪn"]), env)[-1]
    return own, other


def test_the_payload_carries_the_phone_model_and_its_licence(tmp_path):
    home = prepared_home(tmp_path, PAYLOAD)
    assert sha256(home.bin / PHONE_MODEL_FILE) == PHONE_MODEL_SHA256
    assert not (home.bin / "pronunciation-xlsr-v2.onnx").exists()
    licence = (home.bin / "licenses" / "hama-Apache-2.0.txt").read_text()
    assert "hama 1.7.0" in licence and "wav2vec2-base-960h" in licence
    assert "Apache License" in licence and "Version 2.0, January 2004" in licence
    notice = (home.bin / "licenses" / "Pronunciation-model.txt").read_text()
    assert PHONE_MODEL_FILE in notice and PHONE_MODEL_SHA256 in notice
    assert "converted from the phone recogniser of the pinned wheel" in notice
    assert "speech encoder wav2vec2-base-960h" in notice
    assert "tools/pronunciation/hama_to_onnx.py" in notice


def test_the_shipped_check_payload_is_the_shipped_one_but_for_its_host():
    shipped, check = payload_members(PAYLOAD), payload_members(CHECK_PAYLOAD)
    assert list(check) == list(shipped)
    for name in shipped:
        if name in HOST_PROGRAMS:
            assert check[name][0] == shipped[name][0]
            assert check[name][1] != shipped[name][1]
        else:
            assert check[name] == shipped[name], name
    # Only the shipped-check host knows the English test model's digest.
    test_model = sha256(TEST_MODEL).encode()
    assert test_model not in shipped["murmelo"][1]
    assert test_model in check["murmelo"][1]


def test_setup_installs_the_carried_model_offline_and_phonetta_scores_with_it(tmp_path):
    home = prepared_home(tmp_path / "home")
    status, out, err = install(home)
    assert status == 0, out + err
    assert out == TITLE, out
    assert "Downloading" not in out + err
    assert sha256(installed_model(home)) == PHONE_MODEL_SHA256
    assert model_leftovers(home) == []
    for (browser, name), program in registered(home).items():
        assert program == str(home.bin / ("murmelo" if name == "com.local.veroka_whisper" else "phonetta"))
    assert home.script.exists()

    own, other = scores(home, tmp_path)
    assert own["score"] >= 80, own
    assert other["score"] is None or other["score"] <= own["score"] - 30, other

    # An installed model damaged in place is installed again from the bin folder, silently.
    damaged = bytearray(installed_model(home).read_bytes())
    damaged[len(damaged) // 2] ^= 0x01
    installed_model(home).write_bytes(bytes(damaged))
    assert setup(home) == (0, "", "")
    assert sha256(installed_model(home)) == PHONE_MODEL_SHA256


@pytest.mark.parametrize("fault", ["missing", "damaged", "truncated"])
def test_a_bin_folder_without_its_model_fails_setup_and_the_installer_restores_it(tmp_path, fault):
    home = prepared_home(tmp_path / "home")
    bundled = home.bin / PHONE_MODEL_FILE
    if fault == "missing":
        bundled.unlink()
        expected = "is missing"
    else:
        data = bytearray(bundled.read_bytes())
        if fault == "damaged":
            data[len(data) // 3] ^= 0x40
        else:
            del data[-1]
        bundled.write_bytes(bytes(data))
        expected = "failed its checksum"
    status, out, err = setup(home)
    assert status == 1
    assert out == ""
    assert err == "%sthe installation's pronunciation model %s %s; run the installer again to restore it\n" % (
        PRONUNCIATION_PREFIX, bundled, expected)
    assert not installed_model(home).exists()
    assert model_leftovers(home) == []
    assert not any(registered(home).values())

    status, out, err = install(home)
    assert status == 0, out + err
    # A missing file is unpacked again like any other; a damaged one is replaced quietly.
    assert (UNPACKING in out) == (fault == "missing")
    assert sha256(bundled) == PHONE_MODEL_SHA256
    assert sorted(p.name for p in home.bin.iterdir() if p.name.startswith(".")) == []
    assert home.setup_leftovers() == []
    assert sha256(installed_model(home)) == PHONE_MODEL_SHA256
    assert all(registered(home).values())
