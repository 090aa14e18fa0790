"""The removal script, run as a user runs it: on a terminal, answering its
question, in a home where other programs have registered hosts too."""
import json
import os
import shutil
import subprocess

import pytest

from installer_harness import BROWSERS, HOSTS, QUESTION, WITHOUT_OVERRIDE, Home, dead_port, manifest_bytes


def installed_home(base, data_name="data"):
    """A home with an install root, our two hosts registered with both
    browsers as setup registers them, and the removal script written."""
    home = Home(base, data_name)
    (home.bin / "licenses").mkdir(parents=True)
    for name in ("murmelo", "phonetta"):
        (home.bin / name).write_bytes(b"host")
    (home.root / "data" / "models").mkdir(parents=True)
    (home.root / "data" / "models" / "ggml-medium.en-q5_0.bin").write_bytes(b"model")
    home.write_setups_manifests()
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


@pytest.mark.parametrize("display", [None, ":0"], ids=["no-display", "display-without-zenity"])
def test_without_a_terminal_or_a_window_it_says_it_cannot_ask_and_fails(tmp_path, display):
    home = installed_home(tmp_path)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    if display and os.path.exists("/usr/bin/zenity"):
        pytest.skip("zenity is installed here")
    done = subprocess.run([str(home.script)], stdin=subprocess.DEVNULL, capture_output=True,
                          env=home.env(DISPLAY=display), timeout=60)
    assert done.returncode == 1
    assert done.stderr.decode() == (
        "Cannot ask whether to remove the Whisper helper: there is no terminal and no window to ask in (zenity). "
        f"Nothing was removed. Run {home.script} in a terminal.\n")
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
    # A file that cannot be removed, as one that a running host holds on Windows.
    models = home.root / "data" / "models"
    models.chmod(0o500)
    try:
        status, output = home.run_uninstaller(b"y\n", prefix=WITHOUT_OVERRIDE)
    finally:
        models.chmod(0o700)
    assert status == 1
    assert "Close Chrome and retry. " in output
    assert home.script.exists()
    # What came before the failure stays done; nothing after it was tried.
    assert not any(home.manifest_path(browser, name).exists() for browser in BROWSERS for name in HOSTS)
    assert (models / "ggml-medium.en-q5_0.bin").exists()


def test_the_empty_vendor_folder_goes_too(tmp_path):
    home = installed_home(tmp_path)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not home.vendor.exists()
    assert home.data.is_dir()


def fifo(path):
    path.unlink()
    os.mkfifo(path)


def unreadable(path):
    path.chmod(0)


def nested_path(path):
    """Another program's manifest under our host's name: its own program
    elsewhere, with our root's program in a nested "path"."""
    text = json.loads(path.read_bytes())
    ours = text["path"]
    text["path"] = "/opt/other/host"
    text["settings"] = {"path": ours}
    path.write_text(json.dumps(text, separators=(",", ":")))


def same_program_other_bytes(path):
    """Ours in every member, but not the bytes that setup wrote: not ours."""
    path.write_text(json.dumps(json.loads(path.read_bytes()), indent=1))


def link_to_ours(path):
    target = path.with_name("elsewhere.json")
    path.rename(target)
    path.symlink_to(target)


@pytest.mark.parametrize("odd", [fifo, unreadable, nested_path, same_program_other_bytes, link_to_ours],
                         ids=lambda odd: odd.__name__)
def test_odd_manifests_are_left_and_the_rest_removed(tmp_path, odd):
    home = installed_home(tmp_path)
    kept = home.manifest_path("chromium", HOSTS[0])
    odd(kept)
    status, output = home.run_uninstaller(b"y\n", timeout=20, prefix=WITHOUT_OVERRIDE)
    assert status == 0, output
    assert os.path.lexists(kept)
    if odd is unreadable:
        assert f"Left {kept} in place: it cannot be read" in output
    assert [str(home.manifest_path(browser, name)) for browser in BROWSERS for name in HOSTS
            if os.path.lexists(home.manifest_path(browser, name))] == [str(kept)]
    assert not home.root.exists()
    assert not home.script.exists()


def test_manifests_setup_wrote_go_also_when_the_bin_folder_is_gone(tmp_path):
    home = installed_home(tmp_path)
    subprocess.run(["rm", "-rf", str(home.bin)], check=True)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not any(home.manifest_path(browser, name).exists() for browser in BROWSERS for name in HOSTS)


def test_a_manifest_equal_to_the_bin_folders_copy_goes(tmp_path):
    """Written by a later setup than the script: the bin folder's copy decides."""
    home = installed_home(tmp_path)
    newer = manifest_bytes(HOSTS[0], home.bin / "murmelo") + b" "
    (home.bin / f"{HOSTS[0]}.json").write_bytes(newer)
    home.manifest_path("chromium", HOSTS[0]).write_bytes(newer)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not home.manifest_path("chromium", HOSTS[0]).exists()


def test_a_root_reached_through_a_link_is_removed_with_the_link(tmp_path):
    home = Home(tmp_path)
    real = tmp_path / "elsewhere" / "whisper-native"
    (real / "bin-b5907-ipa-v1").mkdir(parents=True)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(real)
    # Setup registers the host by its resolved path.
    program = real / "bin-b5907-ipa-v1" / "murmelo"
    (program.parent / f"{HOSTS[0]}.json").write_bytes(manifest_bytes(HOSTS[0], program))
    for browser in BROWSERS:
        home.write_manifest(browser, HOSTS[0], program)
    home.write_uninstaller(real_root=real)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not any(home.manifest_path(browser, HOSTS[0]).exists() for browser in BROWSERS)
    assert not real.exists()
    assert not os.path.lexists(home.root)
    assert not home.vendor.exists()


def test_the_script_is_plain_posix_sh(tmp_path):
    home = installed_home(tmp_path)
    for shell in ("dash", "bash"):
        path = f"/bin/{shell}"
        if os.path.exists(path):
            subprocess.run([path, "-n", str(home.script)], check=True)


# ---------------------------------------------------------------------------
# The user's own files in the install folder: only what the installation made
# goes, no link is followed, and what stays is named.


def users_folder(base):
    """A folder of the user's, with a file of theirs in it."""
    folder = base / "user's folder"
    folder.mkdir()
    (folder / "keep.txt").write_text("the user's own")
    return folder


def assert_only_the_users_file_stays(home, real, output):
    """After a removal through the install folder linked to the user's folder:
    their file alone is left there, the link stays, and the output names the file."""
    assert (real / "keep.txt").read_text() == "the user's own"
    assert sorted(path.name for path in real.iterdir()) == ["keep.txt"]
    assert home.root.is_symlink() and home.root.resolve() == real
    assert f"Left {real} in place with what the Whisper helper did not put there: keep.txt" in output


def fill_as_installed(root):
    """What an installation makes in its install folder: the bin folder with
    setup's manifests, the data folder, and what a killed installer left."""
    binary = root / "bin-b5907-ipa-v1"
    (binary / "licenses").mkdir(parents=True)
    for name in ("murmelo", "phonetta"):
        (binary / name).write_bytes(b"host")
    for name, program in zip(HOSTS, ("murmelo", "phonetta")):
        (binary / f"{name}.json").write_bytes(manifest_bytes(name, binary / program))
    (root / "data" / "models").mkdir(parents=True)
    (root / "data" / "models" / "ggml-medium.en-q5_0.bin").write_bytes(b"model")
    (root / ".setup-123" / "licenses").mkdir(parents=True)
    (root / ".setup-123.lock").write_bytes(b"")


def test_a_linked_install_folder_keeps_the_users_files_and_stays_a_link(tmp_path):
    home = Home(tmp_path)
    real = users_folder(tmp_path)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(real)
    fill_as_installed(real)
    for browser in BROWSERS:
        for name, program in zip(HOSTS, ("murmelo", "phonetta")):
            home.write_manifest(browser, name, real / "bin-b5907-ipa-v1" / program)
    home.write_uninstaller(real_root=real)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert_only_the_users_file_stays(home, real, output)
    assert not any(home.manifest_path(browser, name).exists() for browser in BROWSERS for name in HOSTS)
    assert not home.script.exists()


def a_file(root, outside):
    (root / "notes.txt").write_text("mine")
    return ["notes.txt"]


def a_folder(root, outside):
    (root / "recordings").mkdir()
    (root / "recordings" / "take1.webm").write_bytes(b"mine")
    return ["recordings"]


def a_linked_data_folder(root, outside):
    shutil.rmtree(root / "data")
    (root / "data").symlink_to(outside)
    return ["data"]


def a_link_under_a_leftovers_name(root, outside):
    (root / ".setup-9").symlink_to(outside)
    return [".setup-9"]


def a_link_inside_the_bin_folder(root, outside):
    (root / "bin-b5907-ipa-v1" / "linked").symlink_to(outside)
    return []


@pytest.mark.parametrize("users", [a_file, a_folder, a_linked_data_folder, a_link_under_a_leftovers_name,
                                   a_link_inside_the_bin_folder], ids=lambda users: users.__name__)
def test_only_what_the_installation_made_goes(tmp_path, users):
    home = installed_home(tmp_path)
    (home.root / ".setup-123").mkdir()
    outside = users_folder(tmp_path)
    names = users(home.root, outside)
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert (outside / "keep.txt").read_text() == "the user's own"
    assert not home.script.exists()
    assert not any(home.manifest_path(browser, name).exists() for browser in BROWSERS for name in HOSTS)
    if not names:
        assert not os.path.lexists(home.root)
        assert "Left " not in output
        return
    assert sorted(path.name for path in home.root.iterdir()) == names
    assert f"Left {home.root} in place with what the Whisper helper did not put there: {', '.join(names)}" in output
    assert home.vendor.is_dir()


def test_the_installers_own_removal_script_keeps_a_linked_folders_files(tmp_path):
    """As a user meets it: the install folder linked to a folder of theirs, the installer run (its setup fails
    offline, after the removal script is written), the removal answered yes."""
    home = Home(tmp_path)
    real = users_folder(tmp_path)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(real)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1 and (real / "bin-b5907-ipa-v1" / "murmelo").exists(), out + err
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert_only_the_users_file_stays(home, real, output)


# ---------------------------------------------------------------------------
# The removal script as the installer writes it, run where the install folder
# lies on another disk, or where setup's registrations are not where the
# removal's own environment would look.


def register_as_setup(binary, folders):
    """Both hosts registered as setup registers them: its copies beside the
    programs in the bin folder and the same bytes in each browser folder."""
    written = []
    for name, program in zip(HOSTS, ("murmelo", "phonetta")):
        data = manifest_bytes(name, binary / program)
        (binary / f"{name}.json").write_bytes(data)
        for folder in folders:
            folder.mkdir(parents=True, exist_ok=True)
            (folder / f"{name}.json").write_bytes(data)
            written.append(folder / f"{name}.json")
    return written


def browser_folders(config):
    return [config / browser / "NativeMessagingHosts" for browser in BROWSERS]


def installed_on_a_disk(tmp_path):
    """The install folder linked to a folder on another disk, the installer run
    (its setup fails offline, after the removal script is written) and both
    hosts registered by their resolved paths, as setup registers them."""
    home = Home(tmp_path)
    disk = tmp_path / "disk"
    real = disk / "whisper-native"
    real.mkdir(parents=True)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(real)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1 and (real / "bin-b5907-ipa-v1" / "murmelo").exists(), out + err
    manifests = register_as_setup(real / "bin-b5907-ipa-v1", browser_folders(home.config))
    return home, disk, real, manifests


def disk_unplugged(disk):
    disk.rename(disk.with_name("unplugged"))
    return lambda: disk.with_name("unplugged").rename(disk)


def mount_point_left_empty(disk):
    disk.rename(disk.with_name("unplugged"))
    disk.mkdir()

    def back():
        disk.rmdir()
        disk.with_name("unplugged").rename(disk)
    return back


def disk_closed_to_the_user(disk):
    disk.chmod(0)
    return lambda: disk.chmod(0o700)


@pytest.mark.parametrize("away", [disk_unplugged, mount_point_left_empty, disk_closed_to_the_user],
                         ids=lambda away: away.__name__)
def test_an_install_folder_out_of_reach_stops_the_removal_before_anything_goes(tmp_path, away):
    home, disk, real, manifests = installed_on_a_disk(tmp_path)
    back = away(disk)
    try:
        status, output = home.run_uninstaller(b"y\n", prefix=WITHOUT_OVERRIDE)
        assert status == 1, output
        assert (f"Nothing was removed, since the install folder {real} cannot be reached: connect the disk that "
                "holds it and run this again.") in output
        assert "Close Chrome" not in output
        assert home.root.is_symlink() and os.readlink(home.root) == str(real)
        assert home.script.exists()
        assert all(path.exists() for path in manifests)
    finally:
        back()
    # With the disk back, the same script removes it all, the link last.
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not real.exists()
    assert not os.path.lexists(home.root)
    assert not home.script.exists() and not home.vendor.exists()
    assert not any(path.exists() for path in manifests)
    assert sorted(path.name for path in disk.iterdir()) == []


def test_a_link_that_now_leads_elsewhere_stays_when_its_old_target_goes(tmp_path):
    """The link goes only with the folder this run removed, not because it
    points nowhere once that folder is gone."""
    home, disk, real, manifests = installed_on_a_disk(tmp_path)
    home.root.unlink()
    home.root.symlink_to(tmp_path / "not-there")
    status, output = home.run_uninstaller(b"y\n")
    assert status == 0, output
    assert not real.exists()
    assert home.root.is_symlink() and os.readlink(home.root) == str(tmp_path / "not-there")


def setup_in_xdg(base):
    return {"XDG_CONFIG_HOME": base / "setup's config $(x)"}, base / "setup's config $(x)"


def setup_in_home(base):
    return {"XDG_CONFIG_HOME": None, "HOME": base / "setup home"}, base / "setup home" / ".config"


def removal_in_xdg(base):
    return {"XDG_CONFIG_HOME": base / "config"}


def removal_in_home(base):
    return {"XDG_CONFIG_HOME": None}


def removal_with_a_relative_xdg(base):
    return {"XDG_CONFIG_HOME": "config"}


@pytest.mark.parametrize("setup_env, removal_env", [
    (setup_in_xdg, removal_in_xdg),
    (setup_in_xdg, removal_in_home),
    (setup_in_xdg, removal_with_a_relative_xdg),
    (setup_in_home, removal_in_xdg),
    (setup_in_home, removal_in_home),
], ids=lambda case: case.__name__)
def test_registrations_go_from_the_folders_setup_wrote_to(tmp_path, setup_env, removal_env):
    home = Home(tmp_path)
    env, config = setup_env(tmp_path)
    (tmp_path / "setup home").mkdir()
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port(), **env)
    assert status == 1 and home.bin.is_dir(), out + err
    ours = register_as_setup(home.bin, browser_folders(config))
    # Another program's host in setup's folders stays.
    other = config / "chromium" / "NativeMessagingHosts" / "org.example.other.json"
    other.write_bytes(manifest_bytes("org.example.other", "/opt/other/host"))
    status, output = home.run_uninstaller(b"y\n", **removal_env(tmp_path))
    assert status == 0, output
    assert [str(path) for path in ours if path.exists()] == []
    assert other.exists()
    assert not home.root.exists() and not home.script.exists()


def test_a_manifest_it_cannot_look_for_is_named(tmp_path):
    home = Home(tmp_path)
    env, config = setup_in_xdg(tmp_path)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port(), **env)
    assert status == 1 and home.bin.is_dir(), out + err
    ours = register_as_setup(home.bin, browser_folders(config))
    closed = config / "chromium"
    closed.chmod(0o600)
    try:
        status, output = home.run_uninstaller(b"y\n", prefix=WITHOUT_OVERRIDE, **removal_in_xdg(tmp_path))
    finally:
        closed.chmod(0o700)
    assert status == 0, output
    for name in HOSTS:
        manifest = closed / "NativeMessagingHosts" / f"{name}.json"
        assert f"Left {manifest} in place, if it is there: a folder on its way cannot be searched." in output
        assert manifest.exists()
    assert [path.parent.parent.name for path in ours if path.exists()] == ["chromium", "chromium"]


def test_after_a_real_setup_on_another_disk_and_in_another_environment(tmp_path, mirror):
    """Both at once, with the registrations that setup itself wrote: the
    install folder linked to another disk, setup's config folder another than
    the removal's. Unplugged, nothing goes; plugged back, everything does."""
    home = Home(tmp_path)
    env, config = setup_in_xdg(tmp_path)
    disk = tmp_path / "disk"
    real = disk / "whisper-native"
    real.mkdir(parents=True)
    home.vendor.mkdir(parents=True)
    home.root.symlink_to(real)
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port, **env)
    assert status == 0, out + err
    manifests = [folder / f"{name}.json" for folder in browser_folders(config) for name in HOSTS]
    assert all(json.loads(path.read_text())["path"].startswith(f"{real}/") for path in manifests)
    back = disk_unplugged(disk)
    status, output = home.run_uninstaller(b"y\n", **removal_in_xdg(tmp_path))
    back()
    assert status == 1, output
    assert "Nothing was removed, since the install folder" in output
    assert all(path.exists() for path in manifests) and home.root.is_symlink() and home.script.exists()
    status, output = home.run_uninstaller(b"y\n", **removal_in_xdg(tmp_path))
    assert status == 0, output
    assert [str(path) for path in manifests if path.exists()] == []
    assert not real.exists() and not os.path.lexists(home.root) and not home.vendor.exists()
