"""Runs the installer and the removal script it writes in a private home:
HOME, XDG_DATA_HOME and XDG_CONFIG_HOME all lie in one temporary folder, and
no graphical session is announced, so no message box is tried."""
import json
import os
import pty
import select
import signal
import socket
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MURMELO_BUILD", ROOT / "build"))
INSTALLER = BUILD / "installer" / "whisper-setup-test"
SHIPPED_INSTALLER = BUILD / "installer" / "whisper-setup"
UNINSTALL_PROBE = BUILD / "installer" / "uninstall_probe"
# Runs a command without the power to read or write past permissions, as an
# ordinary user runs it, also when the tests run as root.
WITHOUT_OVERRIDE = ("setpriv", "--bounding-set=-dac_override,-dac_read_search") if os.geteuid() == 0 else ()

TITLE = "Rozuvaz for Veroka · Whisper Setup\n"
UNPACKING = "Unpacking Whisper…\n"
PROMPT = "Press Enter to close…"
FAILED = "Whisper setup could not finish: "
QUESTION = "Remove the Whisper helper, downloaded models and local recognition cache?"
HOSTS = ("com.local.veroka_whisper", "com.local.veroka_pronunciation")
BROWSERS = ("google-chrome", "chromium")


def dead_port():
    """A loopback port that nothing listens on, so that setup's downloads fail."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def payload_names():
    """The bin folder's names as the test payload lists them, sorted."""
    return sorted({line.split("\t")[0].split("/")[0]
                   for line in (BUILD / "installer" / "payload-test.manifest").read_text().splitlines()})


def registered(home):
    """Where our hosts' manifests in both browsers' folders point, by browser and host; None where there is none."""
    found = {}
    for browser in BROWSERS:
        for name in HOSTS:
            path = home.manifest_path(browser, name)
            found[(browser, name)] = json.loads(path.read_text())["path"] if path.exists() else None
    return found


def manifest_bytes(name, program):
    """A host manifest as setup writes it: keys in order, no white space, and
    "<", ">" and "&" escaped."""
    text = json.dumps({"allowed_origins": ["chrome-extension://kdjlfmbhogcapnieglkbfamnjdopchei/"],
                       "description": "Rozuvaz for Veroka local speech tools", "name": name,
                       "path": str(program), "type": "stdio"},
                      separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    for char in "<>&":
        text = text.replace(char, "\\u%04x" % ord(char))
    return text.encode()


class Home:
    """One user's private home for an installation."""

    def __init__(self, base: Path, data_name="data"):
        self.base = base
        self.home = base / "home"
        self.data = base / data_name
        self.config = base / "config"
        self.home.mkdir(parents=True)
        self.vendor = self.data / "Rozuvaz for Veroka"
        self.root = self.vendor / "whisper-native"
        self.bin = self.root / "bin-b5907-ipa-v1"
        self.script = self.vendor / "uninstall-whisper"

    def env(self, **overrides):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.data), XDG_CONFIG_HOME=str(self.config),
                   TMPDIR=str(self.base))
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = str(value)
        return env

    def start_installer(self, installer=INSTALLER, **env):
        return subprocess.Popen([str(installer)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env(**env), cwd=self.base)

    def install(self, installer=INSTALLER, answer=b"\n", timeout=1800, **env):
        """Runs the installer to its end; returns (status, stdout, stderr)."""
        process = self.start_installer(installer, **env)
        out, err = process.communicate(answer, timeout=timeout)
        return process.returncode, out.decode(), err.decode()

    def setup_leftovers(self):
        if not self.root.is_dir():
            return []
        return [p.name for p in self.root.iterdir() if p.name.startswith(".setup-")]

    def manifest_path(self, browser, name):
        return self.config / browser / "NativeMessagingHosts" / f"{name}.json"

    def write_manifest(self, browser, name, program):
        path = self.manifest_path(browser, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(manifest_bytes(name, program))
        return path

    def write_setups_manifests(self):
        """The manifests that setup keeps beside the programs in the bin folder."""
        for name, program in zip(HOSTS, ("murmelo", "phonetta")):
            (self.bin / f"{name}.json").write_bytes(manifest_bytes(name, self.bin / program))

    def write_uninstaller(self, real_root=None):
        """The removal script, as the installer writes it; real_root is the
        folder that the root, a link, leads to."""
        named = [str(real_root), str(self.root)] if real_root else [str(self.root)]
        subprocess.run([str(UNINSTALL_PROBE), *named], check=True)

    def run_uninstaller(self, answer: bytes, timeout=60, prefix=(), **env):
        """Runs the removal script on a pseudo-terminal, answers its question;
        returns (status, everything it wrote), or None for the status when it
        did not end in time (it is then killed). env overrides the home's
        environment as for the installer."""
        leader, follower = pty.openpty()
        process = subprocess.Popen([*prefix, str(self.script)], stdin=follower, stdout=follower, stderr=follower,
                                   env=self.env(**env), cwd=self.base, start_new_session=True)
        os.close(follower)
        output = b""
        deadline = time.monotonic() + timeout
        answered = False
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the script ended and closed the terminal
                    break
                if not chunk:
                    break
                output += chunk
            if not answered and b"[y/N]" in output:
                os.write(leader, answer)
                answered = True
            if process.poll() is not None and not ready:
                break
        try:
            status = process.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = None
        os.close(leader)
        return status, output.decode(errors="replace")
