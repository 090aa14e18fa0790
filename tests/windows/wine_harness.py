"""murmelo.exe under Wine: a private install tree whose path has spaces and
a letter beyond ASCII, with the test host, the cross-built ffmpeg.exe and
whisper-cli.exe builds and the English test model, and a framed
conversation with it."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "host"))
from host_harness import frame, frames_in  # noqa: E402,F401
BUILD = Path(os.environ.get("MURMELO_WINDOWS_BUILD", ROOT / "build-windows"))


def _shell_settings():
    """The cache paths that the set-up scripts define."""
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/whisper/paths.sh"; '
              f'source "{ROOT}/tools/windows/paths.sh"; '
              'echo "$WHISPER_DIR"; echo "$TEST_MODEL"; echo "$WIN_WHISPER_DIR"; echo "$WIN_FFMPEG_DIR"')
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return [Path(line) for line in out[:4]]


WHISPER_DIR, TEST_MODEL, WIN_WHISPER_DIR, WIN_FFMPEG_DIR = _shell_settings()
TEST_MODEL_NAME = "test-tiny.en"
TEST_MODEL_FILE = "ggml-test-tiny.en.bin"
PROBE = BUILD / "host" / "windows_probe.exe"


_desktop_keeper = None


def keep_desktop(environment=None):
    """Brings up the session's desktop process and keeps it while the tests
    run, as Windows always has one. Wine starts explorer.exe when a program
    first needs the desktop (the installer's message box), with that
    program's streams, and ends it some seconds after the last program that
    uses it: a test then waited that long for the end of the installer's
    output, 3 s on an idle machine and 15 s on two busy cores. rundll32 starts
    it here with no streams of a test's, and a console that waits on a pipe of
    this process keeps it; the pipe closes when the tests end."""
    global _desktop_keeper
    if _desktop_keeper is not None:
        if _desktop_keeper.poll() is None:
            _desktop_keeper.kill()
        _desktop_keeper.wait()
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    subprocess.run(["wine", "rundll32", "user32.dll,GetDesktopWindow"], stdin=subprocess.DEVNULL, timeout=300, **quiet)
    _desktop_keeper = subprocess.Popen(["wine", "cmd"], stdin=subprocess.PIPE, **quiet)


def wine_temp_entries(pattern):
    """What lies in the Wine user's temporary folder under the pattern."""
    prefix = os.environ["WINEPREFIX"]
    return sorted(Path(p).name for p in glob.glob(f"{prefix}/drive_c/users/*/AppData/Local/Temp/{pattern}")
                  + glob.glob(f"{prefix}/drive_c/users/*/Temp/{pattern}"))


class WineInstall:
    """One private install tree: root/bin-b5907-ipa-v1 (the host and its
    programs) and root/data (models and cache)."""

    def __init__(self, root: Path):
        self.root = root
        self.bin = root / "bin-b5907-ipa-v1"
        self.data = root / "data"
        self.models = self.data / "models"
        self.cache = self.data / "words-q5-dtw-v1"
        self.bin.mkdir(parents=True)
        shutil.copy(BUILD / "host" / "murmelo-test.exe", self.bin / "murmelo.exe")
        os.symlink(WIN_FFMPEG_DIR / "ffmpeg.exe", self.bin / "ffmpeg.exe")
        for build in ("whisper-cli.exe", "whisper-cli-avx2.exe"):
            os.symlink(WIN_WHISPER_DIR / build, self.bin / build)

    def install_test_model(self):
        self.models.mkdir(parents=True, exist_ok=True)
        os.symlink(TEST_MODEL, self.models / TEST_MODEL_FILE)

    def replace_program(self, name, source=PROBE):
        """Puts a copy of another program under one of the bin folder's names."""
        (self.bin / name).unlink(missing_ok=True)
        shutil.copy(source, self.bin / name)

    def run(self, exe, stdin: bytes, timeout=600, **env):
        environment = dict(os.environ)
        environment.update({k: str(v) for k, v in env.items()})
        # From a file, which never reports a hang-up: a pipe closed after the
        # request would tell the host that no one waits for the answer.
        with tempfile.TemporaryFile() as request:
            request.write(stdin)
            request.seek(0)
            return subprocess.run(["wine", str(self.bin / exe)], stdin=request, capture_output=True,
                                  timeout=timeout, env=environment)

    def exchange(self, framed: bytes, timeout=600, **env):
        """Raw bytes in, the host's output and error out; exit code 0 asserted."""
        done = self.run("murmelo.exe", framed, timeout=timeout, **env)
        assert done.returncode == 0, done.stderr
        return done.stdout, done.stderr

    def ask(self, request: dict, timeout=600, **env):
        """All frames the host writes for one request, decoded."""
        out, err = self.exchange(frame(json.dumps(request).encode()), timeout=timeout, **env)
        assert err == b""
        return [json.loads(body) for body in frames_in(out)]

    def reply(self, request: dict, **env):
        return self.ask(request, **env)[-1]
