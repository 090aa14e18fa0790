"""An installer ended by SIGKILL (a closed terminal, a kill from outside)
cannot remove its temporary folders; the next run, started at once, does,
because no live process holds their locks any more. Two installers at once
never remove each other's live folders."""
import fcntl
import os
import sys
import subprocess
import threading
import time

from installer_harness import INSTALLER, ROOT, TITLE, Home, dead_port

sys.path.insert(0, str(ROOT / "tests" / "setup"))
sys.path.insert(0, str(ROOT / "tools" / "testing"))
from installation import Mirror  # noqa: E402
from processes import processes_running_from  # noqa: E402

INDEX_PATHS = ["/simple/%s/" % name for name in ("flatbuffers", "numpy", "onnxruntime", "packaging", "protobuf")]
F_SETPIPE_SZ = 1031


def wait_for(condition, what, seconds=300):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "never happened: " + what
        time.sleep(0.05)


def runtime_leftovers(home):
    if not home.bin.is_dir():
        return []
    return sorted(path.name for path in home.bin.iterdir() if path.name.startswith(".ipa-setup-"))


def held_at_unpacking(home, **env):
    """Starts the installer with a standard output that has room for its title line and nothing more: it makes
    its unpacking folder, then waits in its next line until the output is read. Returns the process and the
    output's read end once the folder is there."""
    read_end, write_end = os.pipe()
    size = fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    os.write(write_end, b"x" * (size - len(TITLE.encode())))
    process = subprocess.Popen([str(INSTALLER)], stdin=subprocess.DEVNULL, stdout=write_end,
                               stderr=subprocess.PIPE, env=home.env(**env), cwd=home.base)
    os.close(write_end)
    wait_for(lambda: any(not name.endswith(".lock") for name in home.setup_leftovers()) or process.poll() is not None,
             "an unpacking folder")
    assert process.poll() is None, process.communicate()
    return process, read_end


def test_a_run_at_once_after_an_installer_killed_while_unpacking_leaves_nothing(tmp_path):
    home = Home(tmp_path)
    process, read_end = held_at_unpacking(home, MURMELO_TEST_MIRROR_PORT=dead_port())
    process.kill()
    process.communicate()
    os.close(read_end)
    assert any(not name.endswith(".lock") for name in home.setup_leftovers())
    # Setup cannot download here and fails; the leftovers go before it runs.
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=dead_port())
    assert (home.bin / "murmelo").exists(), out + err
    assert home.setup_leftovers() == []


def test_a_run_at_once_after_an_installer_killed_during_setup_leaves_nothing(tmp_path, mirror):
    home = Home(tmp_path)
    with Mirror(stall=INDEX_PATHS) as stalling:
        process = home.start_installer(MURMELO_TEST_MIRROR_PORT=stalling.port)
        wait_for(lambda: runtime_leftovers(home) and sum(stalling.requests(path) for path in INDEX_PATHS) > 0
                 or process.poll() is not None, "setup building the private runtime")
        assert process.poll() is None, process.communicate()
        # Setup ends with the installer, as the system ends a child whose parent died.
        process.kill()
        process.communicate()
        wait_for(lambda: processes_running_from(home.bin) == [], "setup and its children ending")
    assert runtime_leftovers(home) != []
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert runtime_leftovers(home) == []
    assert home.setup_leftovers() == []
    assert (home.bin / "ipa-runtime" / "python" / "bin" / "python3").exists()


def test_two_installers_at_once_leave_each_others_live_folder_alone(tmp_path, mirror):
    home = Home(tmp_path)
    held, read_end = held_at_unpacking(home, MURMELO_TEST_MIRROR_PORT=mirror.port)
    live = home.setup_leftovers()
    # The other installer runs from start to end while the first one's folder is live.
    status, out, err = home.install(MURMELO_TEST_MIRROR_PORT=mirror.port)
    assert status == 0, out + err
    assert home.setup_leftovers() == live

    # Read, its output lets the first one go on.
    output = []
    reader = threading.Thread(target=lambda: output.extend(iter(lambda: os.read(read_end, 65536), b"")))
    reader.start()
    _, held_err = held.communicate(timeout=900)
    reader.join()
    os.close(read_end)
    assert held.returncode == 0, b"".join(output).decode(errors="replace") + held_err.decode()
    assert home.setup_leftovers() == []
    assert [p.name for p in home.root.iterdir() if p.name.startswith("bin")] == ["bin-b5907-ipa-v1"]
    assert runtime_leftovers(home) == []
    assert home.script.exists()
    for browser in ("google-chrome", "chromium"):
        for name in ("com.local.veroka_whisper", "com.local.veroka_pronunciation"):
            assert home.manifest_path(browser, name).exists()
