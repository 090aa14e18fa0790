"""Setup mode of murmelo.exe under Wine: an unpacked bin folder of the Windows
test build in a user folder whose name has a space and letters beyond ASCII,
the loopback mirror with every download of the Windows test build (the
English test model, the repacked Windows CPython, the simple index of the
Windows wheels, the real phone model), the prefix's own reg.exe and
libarchive's tar.exe as the system's, and setup run as the installer runs it.

Every Windows program here is started with pipes for its output and error:
a Windows python.exe under Wine ends at once when it inherits a Linux file."""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from wine_harness import BUILD, ROOT, TEST_MODEL, TEST_MODEL_FILE, WIN_FFMPEG_DIR, WIN_WHISPER_DIR, frame, frames_in

sys.path.insert(0, str(ROOT / "tests" / "setup"))
from installation import (ENGLISH_LINE, HOSTS, MODEL_LINE, PRONUNCIATION_FILE, PRONUNCIATION_PATH,  # noqa: E402,F401
                          PRONUNCIATION_PREFIX, RUNTIME_LINE, Mirror, host_lines)


def _shell_settings():
    names = ["WIN_RUNTIME_ARCHIVE", "WIN_TAR_EXE", "WIN_TEST_REQUIREMENTS", "WIN_WHEELHOUSE",
             "TEST_PRONUNCIATION_MODEL"]
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/windows/runtime-paths.sh"; '
              f'source "{ROOT}/tools/pronunciation/paths.sh"; ' + "; ".join(f'echo "${name}"' for name in names))
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return {name: Path(value) for name, value in zip(names, out)}


INPUTS = _shell_settings()
# Where the test build finds the runtime archive: the mirror's "/runtime" as
# the release host, then the release's path.
RUNTIME_PATH = ("/runtime/astral-sh/python-build-standalone/releases/download/20261124/"
                "cpython-3.11.18%2B20261124-x86_64-pc-windows-msvc-install_only.tar.gz")
REGISTRY_KEY = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\"
PROBE = BUILD / "host" / "windows_probe.exe"


def last_error_line(stderr):
    """The last line of a process's standard error under Wine. A child
    started without standard streams gets a console of Wine's, whose output
    (UTF-16, with terminal escapes) Wine writes to the same error stream; its
    NUL bytes and escapes are no part of any line the host writes."""
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", stderr.replace(b"\0", b"").decode("utf-8", "replace"))
    return [line for line in text.splitlines() if line.strip()][-1]


def prefix_folder():
    return Path(os.environ["WINEPREFIX"])


def system32():
    return prefix_folder() / "drive_c" / "windows" / "system32"


def windows_path(path: Path) -> str:
    """The path as Windows programs under Wine see it: C: is the prefix's
    drive_c, Z: the Linux root."""
    drive_c = prefix_folder() / "drive_c"
    try:
        return "C:\\" + str(Path(path).relative_to(drive_c)).replace("/", "\\")
    except ValueError:
        return "Z:" + str(path).replace("/", "\\")


def wine_environment(**extra):
    """A clean environment for Wine: what Wine itself needs and nothing that
    would change what pip or Python do."""
    keep = ("PATH", "HOME", "USER", "LOGNAME", "TMPDIR", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "LANG")
    env = {name: os.environ[name] for name in keep if name in os.environ}
    env.update({name: str(value) for name, value in extra.items()})
    return env


def converse(command, request: dict, timeout=600):
    """As Chrome does: the framed request on a pipe that stays open until the
    host has ended its output; every frame of the answer. The command is a
    Windows program and its arguments, run under Wine."""
    process = subprocess.Popen(["wine", *command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=wine_environment())
    body = json.dumps(request).encode()
    process.stdin.write(frame(body))
    process.stdin.flush()
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    assert process.returncode == 0, err
    return [json.loads(reply) for reply in frames_in(out)]


def wine(*arguments, timeout=900, **env):
    """Runs a Windows program under Wine with no input and piped output."""
    return subprocess.run(["wine", *map(str, arguments)], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, env=wine_environment(**env))


def registry_value(host):
    """The default value of the host's key, as reg.exe reads it; None when
    the key or the value is missing."""
    done = wine("reg", "query", REGISTRY_KEY + host, "/ve", timeout=120)
    if done.returncode != 0:
        return None
    # reg.exe writes to a pipe in the OEM code page, 437 under Wine's
    # English locale.
    for line in done.stdout.decode("cp437").splitlines():
        if "REG_SZ" in line:
            return line.split("REG_SZ", 1)[1].strip()
    return None


def forget_registration():
    for host in HOSTS:
        wine("reg", "delete", REGISTRY_KEY + host, "/f", timeout=120)


def install_tar():
    """Puts libarchive's tar.exe where Windows has its own."""
    shutil.copy(INPUTS["WIN_TAR_EXE"], system32() / "tar.exe")


class WindowsMirror(Mirror):
    """The loopback mirror with the Windows test build's downloads."""

    def __init__(self, english_model=True):
        arguments = [sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                     "--at", f"{PRONUNCIATION_PATH}={INPUTS['TEST_PRONUNCIATION_MODEL']}",
                     "--at", f"{RUNTIME_PATH}={INPUTS['WIN_RUNTIME_ARCHIVE']}",
                     "--tree", f"/simple={INPUTS['WIN_WHEELHOUSE']}"]
        if english_model:
            arguments += ["--file", f"{TEST_MODEL_FILE}={TEST_MODEL}"]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def downloads(self):
        """Requests for the English model, the pronunciation model, the
        runtime archive and the index so far."""
        return (self.requests("/models/" + TEST_MODEL_FILE), self.requests(PRONUNCIATION_PATH),
                self.requests(RUNTIME_PATH), self.requests("/simple/numpy/"))


class WineSetupInstall:
    """One user's installation: <local application data>/Rozuvaz for
    Veroka/whisper-native with the bin folder as the installer unpacks it."""

    def __init__(self, local_data: Path):
        self.root = local_data / "Rozuvaz for Veroka" / "whisper-native"
        self.bin = self.root / "bin-b5907-ipa-v1"
        self.data = self.root / "data"
        self.models = self.data / "models"
        self.host = self.bin / "murmelo.exe"

    def unpack(self, requirements=None):
        self.bin.mkdir(parents=True)
        for name in ("murmelo.exe", "phonetta.exe"):
            shutil.copy(BUILD / "host" / "murmelo-test.exe", self.bin / name)
        shutil.copy(WIN_FFMPEG_DIR / "ffmpeg.exe", self.bin / "ffmpeg.exe")
        for build in ("whisper-cli.exe", "whisper-cli-avx2.exe"):
            shutil.copy(WIN_WHISPER_DIR / build, self.bin / build)
        for name in ("assess.py", "vocab.json"):
            shutil.copy(ROOT / "assessor" / name, self.bin / name)
        shutil.copy(requirements or INPUTS["WIN_TEST_REQUIREMENTS"], self.bin / "ipa-requirements.txt")
        return self

    def copy_to(self, local_data: Path):
        """Another installation with everything this one has, the large files
        shared as hard links; its manifests are gone, as is any registration."""
        other = WineSetupInstall(local_data)
        shutil.copytree(self.root, other.root, copy_function=os.link)
        for host in HOSTS:
            (other.bin / f"{host}.json").unlink(missing_ok=True)
        return other

    def setup(self, port, mode="--setup", host=None, **env):
        """Runs setup as the installer does: no input, its own output and
        error (pipes here)."""
        return wine(host or self.host, mode, MURMELO_TEST_MIRROR_PORT=port, **env)

    def setup_without_system_root(self, port):
        """Setup mode in a process without SystemRoot: the test host's setup
        with the variable removed in the process (Wine gives every process
        one), from the bin folder."""
        host = self.bin / "setup-without-system-root.exe"
        shutil.copy(BUILD / "host" / "setup_without_system_root.exe", host)
        try:
            return self.setup(port, host=host)
        finally:
            host.unlink()

    def interpreter(self):
        return self.bin / "ipa-runtime" / "python" / "python.exe"

    def pronunciation_model(self):
        return self.models / PRONUNCIATION_FILE

    def setup_folders(self):
        return sorted(path.name for path in self.bin.iterdir() if path.name.startswith(".ipa-setup-"))
