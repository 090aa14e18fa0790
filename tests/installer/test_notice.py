"""The installer's message box, shown by zenity on a virtual display: its
kind, title and text, and that the installer waits until it is closed."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from installer_harness import FAILED, INSTALLER, PROMPT, dead_port

TITLE = "Rozuvaz for Veroka · Whisper Setup"
FAILURE_TEXT = ("Setup could not finish. Read the last message in the setup window for details. "
                "Check your connection and available storage before retrying.")

pytestmark = pytest.mark.skipif(not all(shutil.which(p) for p in ("Xvfb", "xdotool", "zenity")),
                                reason="needs Xvfb, xdotool and zenity (tools/setup.d/65-desktop.sh)")


@pytest.fixture
def display():
    """A virtual display of its own; Xvfb picks a free number and says it."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as stream:
        number = stream.readline().strip()
    assert number, "Xvfb did not start"
    yield ":" + number
    server.kill()
    server.wait()


def children_named(parent_pid, program):
    """The command lines of the parent's children that run the program."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
            cmdline = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
        except OSError:
            continue
        ppid = next(int(line.split()[1]) for line in status.splitlines() if line.startswith("PPid:"))
        if ppid == parent_pid and cmdline and cmdline[0].decode() == program:
            found.append([arg.decode() for arg in cmdline])
    return found


def test_the_failure_box_is_shown_and_closed_before_the_prompt(home, display):
    process = home.start_installer(INSTALLER, DISPLAY=display, MURMELO_TEST_MIRROR_PORT=dead_port())
    try:
        window = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], env=dict(os.environ, DISPLAY=display),
                                capture_output=True, text=True, timeout=600).stdout.split()
        assert window, "no message box appeared"
        boxes = children_named(process.pid, "/usr/bin/zenity")
        assert boxes == [["/usr/bin/zenity", "--error", "--no-markup", "--title=" + TITLE, "--text=" + FAILURE_TEXT]]
        # The installer waits for the box.
        time.sleep(1)
        assert process.poll() is None
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "Return"],
                       env=dict(os.environ, DISPLAY=display), check=True, timeout=60)
        out, err = process.communicate(b"\n", timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 1
    assert out.decode().endswith(PROMPT)
    assert err.decode().endswith(FAILED + "exit status 1\n")


def test_a_display_that_cannot_be_reached_changes_nothing(home):
    status, out, err = home.install(DISPLAY=":9999", MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert out.endswith(PROMPT)
    assert err.endswith(FAILED + "exit status 1\n")
