"""Any user name under Wine, whose ANSI code page is 1252 as on a Western
Windows: the recogniser (whisper-cli.exe) and the system's tar.exe read their
arguments in that code page, so a user folder named "Łukasz", "王伟" or
"Иван" must reach them in a form they can open. Each user here has the
folders Windows gives them: the local application data folder and its Temp
folder, the temporary folder of the programs the tests start (through
env_run.exe, since Wine names its own Temp folder after the Linux user).

- A comparison of jfk.mp3 by the test host installed in each user's folder.
- The test host's setup in each user's folder: the runtime unpacked by
  tar.exe, pip, the self-check, both registrations.
- The shipped-check installer (the shipped one but for its host's addresses
  and the English model's pin) in a user folder outside the code page: it
  installs and registers both hosts with nothing but its own addresses, the
  registered murmelo.exe compares jfk.mp3 and the registered phonetta.exe
  scores a real word with the carried phone model."""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

from installer_wine import (ENV_RUN, HOST_KEYS, INSTALLER_BUILD, TITLE, LocalAppData, RegStandin, forget_registrations,
                            reg_values)
from installer_wine import install_tar as install_tar_exe
from installer_wine import windows_path as z_path
from wine_harness import ROOT, TEST_MODEL, TEST_MODEL_FILE, TEST_MODEL_NAME, WHISPER_DIR, WineInstall
from wine_setup import INPUTS, PRONUNCIATION_PATH, RUNTIME_PATH, WineSetupInstall, wine_environment
from wine_setup import converse as wine_converse

sys.path.insert(0, str(ROOT / "tools" / "pronunciation"))
import spoken  # noqa: E402

JFK_WORDS = ("and so my fellow americans ask not what your country can do for you "
             "ask what you can do for your country").split()
JFK_TEXT = ("And so, my fellow Americans: ask not what your country can do for you, ask what you can do "
            "for your country.")
# ASCII; in code page 1252; Polish, Chinese and Russian letters outside it;
# a blank and an apostrophe.
USERS = ["anna", "J\u00f6rg M\u00fcller", "\u0141ukasz", "\u738b\u4f1f", "\u0418\u0432\u0430\u043d",
         "Anne O'Brien"]
USER_IDS = ["ascii", "cp1252", "polish", "chinese", "russian", "blank-apostrophe"]

CHECK_INSTALLER = INSTALLER_BUILD / "whisper-setup-shipped-check.exe"
SHIPPED_PAYLOAD = INSTALLER_BUILD / "payload-shipped.tar.gz"
CHECK_PAYLOAD = INSTALLER_BUILD / "payload-shipped-check.tar.gz"
PHONE_MODEL_FILE = "pronunciation-hama-1.7.0-wav2vec2.onnx"
ENGLISH_MODEL_FILE = "ggml-medium.en-q5_0.bin"


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


@pytest.fixture(scope="module", autouse=True)
def reg_standin():
    """reg_values reads the registry through the stand-in, as the installer
    tests do; setup's own reg.exe calls go to Wine's."""
    with RegStandin() as standin:
        yield standin


def temp_settings(temp: Path):
    temp.mkdir(parents=True, exist_ok=True)
    return ["TEMP=" + z_path(temp), "TMP=" + z_path(temp)]


def converse(program: str, request: dict, temp: Path, timeout=600):
    """As Chrome does, with the user's Temp folder: the framed request on a
    pipe that stays open until the host has ended; every frame of the answer."""
    return wine_converse([str(ENV_RUN), *temp_settings(temp), "--", program], request, timeout)


def compare_jfk(program: str, model: str, temp: Path):
    audio = base64.b64encode((WHISPER_DIR / "jfk.mp3").read_bytes()).decode()
    reply = converse(program, {"type": "compare", "model": model, "site": JFK_TEXT, "progress": False,
                               "audio": audio}, temp)[-1]
    assert "words" in reply, reply
    assert reply["rows"] == [] and reply["empty"] is False
    return [word[0] for word in reply["words"]]


def leftovers(temp: Path):
    return sorted(p.name for p in temp.iterdir()) if temp.is_dir() else []


# ---------------------------------------------------------------------------
# Comparisons


@pytest.mark.parametrize("user", USERS, ids=USER_IDS)
def test_a_comparison_in_any_user_folder(tmp_path, user):
    local = tmp_path / user / "AppData" / "Local"
    install = WineInstall(local / "Rozuvaz for Veroka" / "whisper-native")
    install.install_test_model()
    temp = local / "Temp"
    assert compare_jfk(z_path(install.bin / "murmelo.exe"), TEST_MODEL_NAME, temp) == JFK_WORDS
    assert leftovers(temp) == []


# ---------------------------------------------------------------------------
# Setup


@pytest.fixture(scope="module")
def mirror():
    from wine_setup import WindowsMirror
    install_tar_exe()
    with WindowsMirror() as serving:
        yield serving


def run_setup(installation, port, temp: Path):
    return subprocess.run(["wine", str(ENV_RUN), *temp_settings(temp), "--", z_path(installation.host), "--setup"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=900,
                          env=wine_environment(MURMELO_TEST_MIRROR_PORT=port))


def registered_manifest(host):
    values = reg_values("HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\" + host)
    return values[""][1] if values and "" in values else None


@pytest.mark.parametrize("user", USERS, ids=USER_IDS)
def test_setup_in_any_user_folder(tmp_path, mirror, user):
    forget_registrations()
    local = tmp_path / user / "AppData" / "Local"
    installation = WineSetupInstall(local).unpack()
    installation.models.mkdir(parents=True)
    os.link(TEST_MODEL, installation.models / TEST_MODEL_FILE)
    before = mirror.downloads()
    done = run_setup(installation, mirror.port, local / "Temp")
    err = done.stderr.decode("utf-8", "replace")
    assert done.returncode == 0, err
    assert "Could not" not in err
    # The runtime was downloaded, unpacked by tar.exe and given its packages
    # here, in the user's folder.
    assert [b - a for a, b in zip(before, mirror.downloads())][1:] == [1, 1, 1]
    assert installation.interpreter().is_file()
    assert installation.setup_folders() == []
    assert sha256(installation.pronunciation_model()) == sha256(INPUTS["TEST_PRONUNCIATION_MODEL"])
    for host in ("com.local.veroka_whisper", "com.local.veroka_pronunciation"):
        manifest = installation.bin / f"{host}.json"
        assert registered_manifest(host) == z_path(manifest)
        program = "murmelo.exe" if host.endswith("whisper") else "phonetta.exe"
        assert json.loads(manifest.read_text(encoding="utf-8"))["path"] == z_path(installation.bin / program)
    assert not any(p.name.startswith("veroka-") for p in (local / "Temp").iterdir())
    forget_registrations()


# ---------------------------------------------------------------------------
# The shipped installer


def payload_members(path):
    """Each entry of a payload archive: its name, then its mode and contents."""
    with tarfile.open(path) as archive:
        return {member.name: (member.mode, archive.extractfile(member).read() if member.isfile() else None)
                for member in archive.getmembers()}


needs_check = pytest.mark.skipif(not CHECK_INSTALLER.exists(), reason="the shipped-check installer is not built")


@needs_check
def test_the_shipped_payload_carries_the_phone_model_and_the_runtime_address():
    shipped = payload_members(SHIPPED_PAYLOAD)
    # The set-up's converted phone model, whose pin the build checks.
    assert hashlib.sha256(shipped[PHONE_MODEL_FILE][1]).hexdigest() == sha256(INPUTS["TEST_PRONUNCIATION_MODEL"])
    assert "pronunciation-xlsr-v2.onnx" not in shipped
    licence = shipped["licenses/hama-Apache-2.0.txt"][1].decode()
    assert "hama 1.7.0" in licence and "Apache License" in licence
    notice = shipped["licenses/Pronunciation-model.txt"][1].decode()
    assert PHONE_MODEL_FILE in notice and sha256(INPUTS["TEST_PRONUNCIATION_MODEL"]) in notice


def settings_definitions(target):
    """The definitions that the build compiles the target's download
    settings (settings_shipped.cpp) with, from the build's own rules."""
    from wine_harness import BUILD
    rules = (BUILD / "build.ninja").read_text()
    start = rules.index(f"build host/CMakeFiles/{target}.dir/src/settings/settings_shipped.cpp.obj:")
    line = next(line for line in rules[start:].splitlines() if line.strip().startswith("DEFINES = "))
    return set(line.split("=", 1)[1].split())


@needs_check
def test_the_shipped_host_has_the_release_host_and_the_carried_model():
    shipped = settings_definitions("murmelo")
    assert '-DRUNTIME_RELEASE_HOST=\\"https://github.com\\"' in shipped
    assert '-DBUNDLED_PRONUNCIATION_MODEL_FILE=\\"pronunciation-hama-1.7.0-wav2vec2.onnx\\"' in shipped
    assert not any(item.startswith("-DPRONUNCIATION_MODEL_BASE") for item in shipped)
    # The shipped-check host: the same settings, its mirror and the English
    # test model's pin (and alignment heads) added.
    check = settings_definitions("murmelo-shipped-check")
    assert shipped < check
    assert sorted(item.split("=")[0] for item in check - shipped) == [
        "-DSHIPPED_CHECK_DEFAULT_MODEL_PRESET", "-DSHIPPED_CHECK_DEFAULT_MODEL_SHA256",
        "-DSHIPPED_CHECK_DEFAULT_MODEL_SIZE", "-DSHIPPED_CHECK_MIRROR"]


@needs_check
def test_the_shipped_check_payload_is_the_shipped_one_but_for_its_host():
    shipped, check = payload_members(SHIPPED_PAYLOAD), payload_members(CHECK_PAYLOAD)
    assert list(check) == list(shipped)
    for name in shipped:
        if name in ("murmelo.exe", "phonetta.exe"):
            assert check[name][0] == shipped[name][0]
            assert check[name][1] != shipped[name][1]
        else:
            assert check[name] == shipped[name], name


def prepared_runtime(folder: Path, port):
    """The private runtime as a first setup leaves it in the bin folder: the
    test runtime unpacked, its packages from the tests' wheels. The shipped
    requirement list's numpy does not load under Wine 8, so the shipped-check
    install finds the runtime in place, as the Linux tests do."""
    runtime = folder / "ipa-runtime"
    runtime.mkdir(parents=True)
    with tarfile.open(INPUTS["WIN_RUNTIME_ARCHIVE"]) as archive:
        archive.extractall(runtime)
    done = subprocess.run(["wine", z_path(runtime / "python" / "python.exe"), "-I", "-m", "pip", "--isolated",
                           "--disable-pip-version-check", "install", "--no-user", "--no-cache-dir",
                           "--only-binary=:all:", "--require-hashes", "--index-url", f"http://127.0.0.1:{port}/simple",
                           "-r", z_path(INPUTS["WIN_TEST_REQUIREMENTS"])],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=900, env=wine_environment())
    assert done.returncode == 0, done.stdout + done.stderr
    return runtime


def check_mirror():
    """The loopback mirror with what the shipped-check host fetches: the
    English test model under the default model's file name."""
    arguments = [sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                 "--file", f"{ENGLISH_MODEL_FILE}={TEST_MODEL}",
                 "--at", f"{PRONUNCIATION_PATH}={INPUTS['TEST_PRONUNCIATION_MODEL']}",
                 "--at", f"{RUNTIME_PATH}={INPUTS['WIN_RUNTIME_ARCHIVE']}",
                 "--tree", f"/simple={INPUTS['WIN_WHEELHOUSE']}"]
    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return process, int(process.stdout.readline())


@needs_check
def test_the_shipped_installer_sets_up_both_hosts_in_a_user_folder_outside_the_code_page(tmp_path):
    forget_registrations()
    user = LocalAppData(tmp_path, "\u0141ukasz")
    mirror, port = check_mirror()
    try:
        prepared_runtime(user.bin, port)
        status, out, err = user.install(installer=CHECK_INSTALLER, user_temp=True, MURMELO_TEST_MIRROR_PORT=port)
    finally:
        mirror.stdin.close()
        mirror.wait(timeout=30)
    assert status == 0, out + err
    assert out.startswith(TITLE + "\n")
    # The English model came from the shipped host's model address; the
    # phone model from the bin folder, with no download.
    assert out.splitlines()[1:] == ["Unpacking Whisper\u2026", f"Downloading {ENGLISH_MODEL_FILE}\u2026"], out
    assert user.setup_leftovers() == []
    models = user.root / "data" / "models"
    assert sha256(models / PHONE_MODEL_FILE) == sha256(user.bin / PHONE_MODEL_FILE)
    assert sha256(models / ENGLISH_MODEL_FILE) == sha256(TEST_MODEL)
    programs = {}
    for key in HOST_KEYS:
        manifest = registered_manifest(key.rsplit("\\", 1)[1])
        assert manifest and manifest.startswith(z_path(user.bin) + "\\"), manifest
        programs[key.rsplit("\\", 1)[1]] = json.loads(
            Path(manifest[2:].replace("\\", "/")).read_text(encoding="utf-8"))["path"]
    assert programs["com.local.veroka_whisper"] == z_path(user.bin / "murmelo.exe")
    assert programs["com.local.veroka_pronunciation"] == z_path(user.bin / "phonetta.exe")
    assert reg_values("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper") \
        ["InstallLocation"][1] == z_path(user.root)

    assert compare_jfk(programs["com.local.veroka_whisper"], "medium.en", user.temp) == JFK_WORDS

    five = spoken.webm(os.path.join(spoken.TESTDATA, spoken.READINGS["five five"][0]), str(tmp_path / "five.webm"))

    def score(ipa):
        request = {"variants": [ipa], "audio": base64.b64encode(five).decode()}
        return converse(programs["com.local.veroka_pronunciation"], request, user.temp)[-1]
    own, other = score("\u02c8fa\u026av\u02c8fa\u026av"), score("\u02c8na\u026an\u02c8na\u026an")
    assert own["score"] >= 80, own
    assert other["score"] is None or other["score"] <= own["score"] - 30, other
    assert [name for name in leftovers(user.temp) if not name.startswith("pip-")] == []
    forget_registrations()


@needs_check
def test_the_shipped_host_fetches_the_runtime_at_the_release_path_and_holds_it_to_the_release_pins(tmp_path):
    """No runtime in place: the shipped-check host asks its mirror for the
    release's path, and the tests' own archive there fails the release's
    pins, as anything but the release's archive would."""
    install_tar_exe()
    installation = WineSetupInstall(tmp_path / "\u0418\u0432\u0430\u043d" / "AppData" / "Local")
    installation.bin.mkdir(parents=True)
    with tarfile.open(CHECK_PAYLOAD) as payload:
        payload.extractall(installation.bin)
    installation.models.mkdir(parents=True)
    os.link(TEST_MODEL, installation.models / ENGLISH_MODEL_FILE)
    mirror, port = check_mirror()
    try:
        done = run_setup(installation, port, tmp_path / "Temp")
        import urllib.request
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/control/count{RUNTIME_PATH}") as answer:
            runtime_requests = int(answer.read())
    finally:
        mirror.stdin.close()
        mirror.wait(timeout=30)
    assert done.returncode == 1
    assert done.stderr.decode().endswith(
        "Could not prepare pronunciation assessment: the downloaded file failed its checksum\n")
    assert runtime_requests == 1
    assert installation.setup_folders() == []
    assert not (installation.bin / "ipa-runtime").exists()
