"""Running the Windows installer again repairs what the Linux installer
repairs: an unpacking folder that a killed installer left is removed, a
damaged private runtime is built again, a damaged English model and a
damaged carried phone model are replaced, and payload files missing from the
bin folder are unpacked again. Each row ends with a working installation (the
registered murmelo.exe compares jfk.mp3) and nothing left over.

The installations are made in a user folder "Łukasz", whose name the system's
code page (1252 under Wine) cannot spell, with the user's own Temp folder."""
import hashlib
import os
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

from installer_wine import (INSTALLER, INSTALLER_BUILD, TITLE, UNPACKING, LocalAppData, RegStandin, WindowsMirror,
                            forget_registrations, install_tar, kill_wine_processes)
from test_user_folders import (CHECK_INSTALLER, ENGLISH_MODEL_FILE, JFK_WORDS, PHONE_MODEL_FILE, check_mirror,
                               compare_jfk, prepared_runtime, registered_manifest)
from wine_harness import TEST_MODEL, TEST_MODEL_FILE, TEST_MODEL_NAME

USER = "\u0141ukasz"
TEST_PAYLOAD = {line.split("\t")[0]: line.split("\t")[2]
                for line in (INSTALLER_BUILD / "payload-test.manifest").read_text().splitlines()
                if not line.split("\t")[0].endswith("/")} if (INSTALLER_BUILD / "payload-test.manifest").exists() \
    else {}

pytestmark = pytest.mark.skipif(not INSTALLER.exists(), reason="the Windows installers are not built")


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def debris(user):
    """What runs leave on the way: unpacking folders in the install root,
    runtime setup folders in the bin folder, downloads in the models folder,
    the host's working folders in the user's Temp folder."""
    found = [p.name for p in user.root.iterdir() if p.name.startswith(".")]
    if user.bin.is_dir():
        found += [p.name for p in user.bin.iterdir() if p.name.startswith(".")]
    models = user.root / "data" / "models"
    if models.is_dir():
        found += [p.name for p in models.iterdir() if p.name.startswith(".")]
    if user.temp.is_dir():
        found += [p.name for p in user.temp.iterdir() if p.name.startswith(("veroka-", "rozuvaz-"))]
    return found


def works(user, model=TEST_MODEL_NAME):
    whisper = registered_manifest("com.local.veroka_whisper")
    assert whisper == "Z:" + str(user.bin / "com.local.veroka_whisper.json").replace("/", "\\")
    assert compare_jfk("Z:" + str(user.bin / "murmelo.exe").replace("/", "\\"), model, user.temp) == JFK_WORDS
    assert debris(user) == []


@pytest.fixture(scope="module", autouse=True)
def reg_standin():
    with RegStandin() as standin:
        yield standin


@pytest.fixture(scope="module")
def mirror():
    install_tar()
    with WindowsMirror() as running:
        yield running


@pytest.fixture(scope="module")
def installed(tmp_path_factory, mirror):
    """One user's installation by the test installer, repaired row by row."""
    forget_registrations()
    user = LocalAppData(tmp_path_factory.mktemp("repair"), USER)
    status, out, err = user.install(user_temp=True, MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    yield user
    forget_registrations()


def install_again(user, port, installer=INSTALLER):
    status, out, err = user.install(installer=installer, user_temp=True, MURMELO_TEST_MIRROR_PORT=port)
    assert status == 0, out + err
    assert out.startswith(TITLE + "\n")
    return out


def test_a_killed_installer_leaves_nothing_after_the_next_run(tmp_path, mirror):
    forget_registrations()
    user = LocalAppData(tmp_path, USER)
    process = user.start(user_temp=True, MURMELO_TEST_MIRROR_PORT=mirror.port)
    deadline = time.monotonic() + 300
    while not user.setup_leftovers() and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.05)
    # Killed as Windows kills it, with no chance to clean up.
    kill_wine_processes("whisper-setup-test.exe")
    process.communicate(timeout=120)
    left = user.setup_leftovers()
    assert left, "the installer was not caught unpacking"
    # Long enough ago that no running installer can still be unpacking there.
    hour_ago = time.time() - 3600
    for name in left:
        os.utime(user.root / name, (hour_ago, hour_ago))
    # A live run's folder stays.
    (user.root / ".setup-1").mkdir()

    install_again(user, mirror.port)
    assert user.setup_leftovers() == [".setup-1"]
    (user.root / ".setup-1").rmdir()
    works(user)
    forget_registrations()


def test_a_damaged_runtime_is_built_again(installed, mirror):
    numpy = installed.bin / "ipa-runtime" / "python" / "Lib" / "site-packages" / "numpy" / "__init__.py"
    assert numpy.is_file()
    numpy.unlink()
    before = mirror.downloads()
    out = install_again(installed, mirror.port)
    assert "Preparing the private pronunciation runtime\u2026" in out.splitlines()
    assert [b - a for a, b in zip(before, mirror.downloads())] == [0, 0, 1, 1]
    assert numpy.is_file()
    works(installed)


def test_a_damaged_english_model_is_replaced(installed, mirror):
    model = installed.root / "data" / "models" / TEST_MODEL_FILE
    data = bytearray(model.read_bytes())
    data[len(data) // 2] ^= 0x01
    model.write_bytes(bytes(data))
    before = mirror.downloads()
    install_again(installed, mirror.port)
    assert [b - a for a, b in zip(before, mirror.downloads())] == [1, 0, 0, 0]
    assert sha256(model) == sha256(TEST_MODEL)
    works(installed)


def test_missing_payload_files_are_restored(installed, mirror):
    runtime = (installed.bin / "ipa-runtime").stat().st_ino
    for missing in (["ffmpeg.exe", "assess.py"], ["licenses"], ["whisper-cli.exe", "whisper-cli-avx2.exe"]):
        for name in missing:
            path = installed.bin / name
            subprocess.run(["rm", "-rf", "--", str(path)], check=True)
        out = install_again(installed, mirror.port)
        assert out.startswith(TITLE + "\n" + UNPACKING), missing
        for name, source in TEST_PAYLOAD.items():
            if source and name not in ("murmelo.exe", "phonetta.exe", "ipa-requirements.txt"):
                assert sha256(installed.bin / name) == sha256(source), (missing, name)
        assert (installed.bin / "ipa-runtime").stat().st_ino == runtime
        works(installed)


@pytest.mark.skipif(not CHECK_INSTALLER.exists(), reason="the shipped-check installer is not built")
def test_a_damaged_carried_model_is_put_back(tmp_path):
    forget_registrations()
    user = LocalAppData(tmp_path, USER)
    process, port = check_mirror()
    try:
        prepared_runtime(user.bin, port)
        install_again(user, port, CHECK_INSTALLER)
        carried, installed = user.bin / PHONE_MODEL_FILE, user.root / "data" / "models" / PHONE_MODEL_FILE
        pinned = sha256(carried)
        with tarfile.open(INSTALLER_BUILD / "payload-shipped.tar.gz") as payload:
            assert hashlib.sha256(payload.extractfile(PHONE_MODEL_FILE).read()).hexdigest() == pinned
        for damaged in (carried, installed):
            data = bytearray(damaged.read_bytes())
            data[len(data) // 3] ^= 0x40
            damaged.write_bytes(bytes(data))
            out = install_again(user, port, CHECK_INSTALLER)
            assert UNPACKING not in out and "Downloading" not in out
            assert sha256(carried) == pinned and sha256(installed) == pinned
            works(user, "medium.en")
        carried.unlink()
        out = install_again(user, port, CHECK_INSTALLER)
        assert UNPACKING in out
        assert sha256(carried) == pinned and sha256(installed) == pinned
        works(user, "medium.en")
    finally:
        process.stdin.close()
        process.wait(timeout=30)
        forget_registrations()
    assert sha256(user.root / "data" / "models" / ENGLISH_MODEL_FILE) == sha256(TEST_MODEL)
