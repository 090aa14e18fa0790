"""whisper-setup.exe under Wine: its console lines, the LOCALAPPDATA rule,
unpacking into the bin folder, the repair run, the uninstall entry written
value by value with reg.exe, the removal command in it, the message boxes on
a virtual display, and two installers at once.

The installer's own flow is tested with a stand-in host in the bin folder
(installer/tests/windows/setup_standin.cpp), which ends as the test says;
the first run with the real host and its setup is in test_installer_setup.py.
"""
import hashlib
import io
import re
import shutil
import subprocess
import sys
import tarfile
import zlib

import pytest

from installer_wine import (FAILED, HOST_KEYS, INSTALLER, INSTALLER_BUILD, NO_DATA_FOLDER, PROMPT, SETUP_STANDIN, SHIPPED_INSTALLER,
                            TITLE, UNINSTALL_KEY, UNPACKING, VALUE_ORDER, LocalAppData, RegStandin, VirtualDisplay,
                            forget_registrations, limit_file_size, reg, reg_values, system32, windows_path)
from wine_harness import ROOT

STANDIN_LINES = "setup stand-in: --setup\nsetup stand-in: input empty\n"
FAILURE_BOX = ("Setup could not finish. Read the last message in the setup window for details. Check your "
               "connection and available storage before retrying.")
SUCCESS_BOX = "Whisper is ready. Return to Rozuvaz for Veroka settings in Chrome and click Check again."

pytestmark = pytest.mark.skipif(not INSTALLER.exists(), reason="the Windows installers are not built")


@pytest.fixture(scope="module", autouse=True)
def reg_standin():
    with RegStandin() as standin:
        yield standin


@pytest.fixture
def user(tmp_path):
    forget_registrations()
    yield LocalAppData(tmp_path)
    forget_registrations()


def powershell_path():
    return "C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"


def expected_values(user):
    """The three values of fixed form; the removal command is checked by its rule."""
    return {"Publisher": ("REG_SZ", "Quorvane"),
            "InstallLocation": ("REG_SZ", windows_path(user.root)),
            "DisplayName": ("REG_SZ", "Rozuvaz for Veroka · Whisper")}


def check_removal_command(command):
    """The stored removal command: PowerShell's full path in double quotes,
    then -NoProfile -Command and the one-line script in double quotes."""
    head = '"' + powershell_path() + '" -NoProfile -Command "'
    assert command.startswith(head), command[:120]
    assert command.endswith('"')
    script = command[len(head):-1]
    assert '"' not in script
    assert "\n" not in command and "\r" not in command and "\t" not in command
    assert "  " not in script and script == script.strip()
    for text in ("$ErrorActionPreference = 'Stop';", "Add-Type -AssemblyName System.Windows.Forms;",
                 "'Remove the Whisper helper, downloaded models and local recognition cache?'",
                 "'Rozuvaz for Veroka', 'YesNo', 'Question'", "'Close Chrome and retry. '", "'Whisper removal'",
                 "'com.local.veroka_whisper', 'com.local.veroka_pronunciation'", "'Registry32'",
                 "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper'"):
        assert text in script, text
    # PowerShell cannot run under Wine (its powershell.exe is a stub), so
    # the removal is checked as text: it removes the InstallLocation stored
    # in the entry once that ends in the designed folder names, never a
    # folder worked out anew, and walks the folder itself, deleting a
    # junction or link as such instead of entering it as Windows
    # PowerShell 5.1's recursive Remove-Item would.
    assert "(Get-ItemProperty -LiteralPath $entry -Name 'InstallLocation').InstallLocation" in script
    assert "$root.EndsWith('\\Rozuvaz for Veroka\\whisper-native', [StringComparison]::OrdinalIgnoreCase)" in script
    assert "GetFolderPath" not in script
    assert script.count("-Recurse") == 1 and "Remove-Item -LiteralPath $entry -Recurse -Force" in script
    assert "[System.IO.FileAttributes]::ReparsePoint" in script
    assert "[System.IO.Directory]::Delete($item.FullName, $false)" in script
    assert "$place = New-Object System.IO.DirectoryInfo (Get-LongPath $root);" in script
    assert "} elseif ($found) { Remove-Ours $place };" in script
    # By \\?\ paths, and read-only cleared only after a failed delete.
    assert "else { '\\\\?\\' + $path } };" in script
    assert script.count(".Attributes = ") == 1 and "'Normal'" not in script
    # An install folder that is a junction is followed to its target only
    # when that can be done safely, else nothing goes and the entry stays.
    assert "$targets = @($place.Target)" in script
    assert "' cannot be reached: connect the disk that holds it and run this again.')" in script
    # A registration goes only while its manifest holds what setup wrote.
    assert "(Get-FileHash -LiteralPath $manifest -Algorithm SHA256).Hash -eq $written[$name]" in script
    # Every closing brace ends its statement with a semicolon unless the
    # statement goes on (catch, else, elseif) or its block closes too.
    for match in re.finditer(r"\}", script):
        after = script[match.end():]
        assert after == "" or after.startswith((";", " }", " catch", " else")), after[:40]


def check_entry(user):
    values = reg_values(UNINSTALL_KEY)
    assert values is not None, "no uninstall entry"
    assert sorted(values) == sorted(VALUE_ORDER)
    for name, value in expected_values(user).items():
        assert values[name] == value, name
    kind, command = values["UninstallString"]
    assert kind == "REG_SZ"
    check_removal_command(command)
    # The digests of the manifests that setup wrote, none where it wrote none.
    digests = []
    for host in ("com.local.veroka_whisper", "com.local.veroka_pronunciation"):
        manifest = user.bin / f"{host}.json"
        digests.append(hashlib.sha256(manifest.read_bytes()).hexdigest() if manifest.exists() else "")
    assert ("$written = @{ 'com.local.veroka_whisper' = '%s'; 'com.local.veroka_pronunciation' = '%s' };"
            % tuple(digests)) in command
    # The folder the installer worked in, where setup registered the
    # manifests: here, with no junction, the install root itself.
    installed = re.search(r"\$installed = '((?:[^']|'')*)';", command)
    assert installed and installed.group(1).replace("''", "'").lower() == values["InstallLocation"][1].lower()
    # Written one value a call, in the designed order, into the 64-bit view.
    writes = [call for call in user.registry_calls() if call[:2] == ["add", UNINSTALL_KEY]]
    assert [call[3] for call in writes] == VALUE_ORDER * (len(writes) // 4) and writes
    for call in writes:
        assert call == ["add", UNINSTALL_KEY, "/v", call[3], "/t", "REG_SZ", "/d", values[call[3]][1], "/f",
                        "/reg:64"]
    # reg query lists the same four.
    listed = reg("query", UNINSTALL_KEY, check=True).stdout.decode("cp437")
    assert sorted(re.findall(r"^\s+(\w+)\s+REG_SZ\s", listed, re.M)) == sorted(VALUE_ORDER)


def test_a_repair_run_sets_up_again_and_writes_the_entry(user):
    user.place_standin_host()
    status, out, err = user.install()
    assert (status, out, err) == (0, TITLE + "\n" + STANDIN_LINES, "setup stand-in: standard error\n")
    check_entry(user)
    assert user.setup_leftovers() == []
    assert (user.bin / "murmelo.exe").read_bytes() == SETUP_STANDIN.read_bytes()
    # A second run writes the same entry again.
    status, out, _ = user.install()
    assert (status, out) == (0, TITLE + "\n" + STANDIN_LINES)
    assert len([c for c in user.registry_calls() if c[:2] == ["add", UNINSTALL_KEY]]) == 8
    check_entry(user)


@pytest.mark.parametrize("local_app_data", [None, "", "C:", "C:Users", "AppData\\Local", "\\Users\\jo"],
                         ids=["unset", "empty", "drive-alone", "drive-relative", "relative", "rooted"])
def test_no_usable_local_app_data_folder(user, local_app_data):
    status, out, err = user.install(local_app_data=local_app_data, timeout=300)
    assert (status, out, err) == (1, TITLE + "\n" + PROMPT, FAILED + NO_DATA_FOLDER + "\n")
    assert list(user.folder.iterdir()) == []
    assert reg_values(UNINSTALL_KEY) is None
    assert user.registry_calls() == []
    wine_local = list(system32().parents[1].glob("users/*/AppData/Local/Rozuvaz for Veroka"))
    assert wine_local == []


def test_a_failed_setup_writes_no_entry_and_waits_for_enter(user):
    user.place_standin_host()
    process = user.start(MURMELO_STANDIN_STATUS=3)
    out, err = process.communicate(b"", timeout=300)
    assert process.returncode == 1
    assert out.decode() == TITLE + "\n" + STANDIN_LINES + PROMPT
    assert err.decode() == "setup stand-in: standard error\n" + FAILED + "exit status 3\n"
    assert reg_values(UNINSTALL_KEY) is None
    assert (user.bin / "murmelo.exe").exists()


def test_reg_failing_on_the_third_value_keeps_the_first_two(user):
    user.place_standin_host()
    status, out, err = user.install(MURMELO_REG_FAIL="InstallLocation")
    assert status == 1
    assert out == TITLE + "\n" + STANDIN_LINES + PROMPT
    assert err.endswith(FAILED + "register Windows uninstall entry: exit status 1\n")
    values = reg_values(UNINSTALL_KEY)
    assert sorted(values) == ["Publisher", "UninstallString"], user.registry_calls()
    assert values["Publisher"] == ("REG_SZ", "Quorvane")
    check_removal_command(values["UninstallString"][1])
    assert [c[3] for c in user.registry_calls() if c[:2] == ["add", UNINSTALL_KEY]] == VALUE_ORDER[:3]


def test_a_payload_entry_that_cannot_be_written(user):
    # Files cannot grow past 1 MiB: the first program of the payload fails.
    status, out, err = user.install(preexec=limit_file_size(1 << 20), timeout=600)
    assert status == 1
    assert out == TITLE + "\n" + UNPACKING + PROMPT
    pattern = re.escape(FAILED + "write " + windows_path(user.root) + "\\.setup-") + r"\d+" + \
        re.escape("\\whisper-cli.exe: ") + r".+\n"
    assert re.fullmatch(pattern, err), err
    assert user.setup_leftovers() == []
    assert not user.bin.exists()
    assert reg_values(UNINSTALL_KEY) is None


def test_a_bin_folder_without_the_host_gets_what_it_lacks(user):
    # What is in the bin folder stays; each missing entry comes into place by
    # a rename of its own. Setup finds no mirror here and fails.
    user.bin.mkdir(parents=True)
    (user.bin / "notes.txt").write_text("not ours")
    (user.bin / "vocab.json").write_text("kept")
    status, out, err = user.install(timeout=900, MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert out.startswith(TITLE + "\n" + UNPACKING) and out.endswith(PROMPT)
    assert "rename" not in err
    assert user.setup_leftovers() == []
    names = {p.name for p in user.bin.iterdir()}
    assert {"notes.txt", "murmelo.exe", "phonetta.exe", "whisper-cli.exe", "licenses"} <= names
    assert (user.bin / "vocab.json").read_text() == "kept"
    assert reg_values(UNINSTALL_KEY) is None


def test_the_shipped_installer_has_the_same_flow(user):
    user.place_standin_host()
    status, out, err = user.install(installer=SHIPPED_INSTALLER)
    assert (status, out, err) == (0, TITLE + "\n" + STANDIN_LINES, "setup stand-in: standard error\n")
    check_entry(user)


needs_display = pytest.mark.skipif(not all(shutil.which(p) for p in ("Xvfb", "xdotool", "xwd")),
                                   reason="needs Xvfb, xdotool and xwd (tools/setup.d/65-desktop.sh)")


@needs_display
@pytest.mark.parametrize("outcome", ["success", "failure"])
def test_the_message_box_shows_its_title_and_closes_on_a_key(user, tmp_path, outcome):
    user.place_standin_host()
    with VirtualDisplay() as display:
        process = user.start(display=display.name, MURMELO_STANDIN_STATUS=0 if outcome == "success" else 5)
        try:
            window = display.wait_for_window("Whisper Setup")
            assert window, "no message box appeared"
            assert display.xdotool("getwindowname", window).stdout.rstrip("\n") == TITLE
            display.screenshot(tmp_path / f"{outcome}-box.png")
            print(f"screenshot: {tmp_path / f'{outcome}-box.png'}")
            # The installer waits for the box, which a key closes.
            assert process.poll() is None
            display.xdotool("windowfocus", "--sync", window, "key", "Return", timeout=60)
            out, err = process.communicate(b"\n", timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    if outcome == "success":
        assert process.returncode == 0, err.decode()
        assert out.decode() == TITLE + "\n" + STANDIN_LINES
    else:
        assert process.returncode == 1
        assert out.decode() == TITLE + "\n" + STANDIN_LINES + PROMPT
        assert err.decode().endswith(FAILED + "exit status 5\n")


def test_no_display_does_not_hold_the_installer(user):
    # Without a display the boxes return at once, on success and on failure.
    user.place_standin_host()
    assert user.install(timeout=120)[0] == 0
    assert user.install(timeout=120, MURMELO_STANDIN_STATUS=1)[0] == 1


def test_hosts_keys_are_left_to_setup(user):
    # The installer itself writes only the uninstall entry.
    user.place_standin_host()
    assert user.install()[0] == 0
    for key in HOST_KEYS:
        assert reg("query", key).returncode != 0
    assert {c[1] for c in user.registry_calls() if c and c[0] == "add"} == {UNINSTALL_KEY}


PAYLOAD_ORDER = ["whisper-cli.exe", "whisper-cli-avx2.exe", "ffmpeg.exe", "murmelo.exe", "phonetta.exe", "assess.py",
                 "vocab.json", "ipa-requirements.txt", "pronunciation-hama-1.7.0-wav2vec2.onnx", "licenses/",
                 "licenses/Pronunciation-model.txt", "licenses/hama-Apache-2.0.txt", "licenses/FFmpeg-source.txt",
                 "licenses/whisper.cpp-MIT.txt", "licenses/FFmpeg-config.txt", "licenses/FFmpeg-LICENSE.md"]


@pytest.mark.parametrize("variant, program", [("shipped", SHIPPED_INSTALLER), ("test", INSTALLER)])
def test_the_payload_is_one_reproducible_gzip_member_inside_the_installer(tmp_path, variant, program):
    payload = (INSTALLER_BUILD / f"payload-{variant}.tar.gz").read_bytes()
    # One gzip member, deflate, with no name, no extra field and no time.
    assert payload[:4] == b"\x1f\x8b\x08\x00" and payload[4:8] == b"\0\0\0\0"
    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
    tar_bytes = inflater.decompress(payload)
    assert inflater.eof and inflater.unused_data == b""
    assert len(tar_bytes) % 512 == 0 and tar_bytes[-1024:] == bytes(1024)
    with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as archive:
        members = archive.getmembers()
        names = [m.name + ("/" if m.isdir() else "") for m in members]
        assert names[:len(PAYLOAD_ORDER)] == PAYLOAD_ORDER
        assert names[-1] == "licenses/FFmpeg-LGPL-2.1.txt"
        assert all(n.startswith("licenses/") for n in names[len(PAYLOAD_ORDER):])
        assert archive.extractfile("murmelo.exe").read() == archive.extractfile("phonetta.exe").read()
        requirements = archive.extractfile("ipa-requirements.txt").read().decode()
    lines = requirements.splitlines()
    assert [line.split("==")[0] for line in lines] == ["flatbuffers", "numpy", "onnxruntime", "packaging", "protobuf",
                                                      "msvc-runtime"]
    numpy = "numpy==2.4.6 " if variant == "shipped" else "numpy==2.1.3 "
    assert any(line.startswith(numpy) for line in lines)
    if variant == "shipped":
        assert requirements == (ROOT / "assessor" / "ipa-requirements-windows.txt").read_text()
    # The same inputs give the same bytes.
    again = tmp_path / "again.tar.gz"
    subprocess.run([sys.executable, str(ROOT / "installer" / "make_payload.py"),
                    str(INSTALLER_BUILD / f"payload-{variant}.manifest"), str(again)], check=True)
    assert again.read_bytes() == payload
    # The program carries the archive as it is.
    assert payload in program.read_bytes()


def dead_port():
    """A loopback port on which nothing listens."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_two_installers_unpacking_at_once_leave_one_bin_folder(user):
    # Both unpack; the first rename wins and the other carries on with its
    # bin folder. Setup finds no mirror here, so both end the same way.
    from concurrent.futures import ThreadPoolExecutor
    port = dead_port()
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda _: user.install(timeout=900, MURMELO_TEST_MIRROR_PORT=port), range(2)))
    assert runs[0][0] == runs[1][0]
    for status, out, err in runs:
        assert out.startswith(TITLE + "\n"), out
        assert "rename" not in err, err
    assert user.setup_leftovers() == []
    assert [p.name for p in user.root.iterdir() if not p.name.startswith("data")] == ["bin-b5907-ipa-v1"]
    names = {p.name for p in user.bin.iterdir()}
    assert {"whisper-cli.exe", "whisper-cli-avx2.exe", "ffmpeg.exe", "murmelo.exe", "phonetta.exe", "assess.py",
            "vocab.json", "ipa-requirements.txt", "licenses"} <= names
