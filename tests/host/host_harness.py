"""Black-box tests of the host binaries: a private install tree with the test
host, the real converter and recogniser builds and the English test model,
and a framed conversation with it."""
import json
import os
import shutil
import struct
import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
BUILD = Path(os.environ.get("MURMELO_BUILD", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests" / "chromium"))
from harness import converter  # noqa: E402


def _shell_settings():
    """The cache paths that the set-up scripts define."""
    script = f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/whisper/paths.sh"; ' \
             'echo "$WHISPER_DIR"; echo "$TEST_MODEL"'
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return Path(out[0]), Path(out[1])


WHISPER_DIR, TEST_MODEL = _shell_settings()
TEST_MODEL_NAME = "test-tiny.en"
TEST_MODEL_FILE = "ggml-test-tiny.en.bin"


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


def frames_in(stream: bytes):
    bodies = []
    while stream:
        assert len(stream) >= 4, "torn frame header"
        (length,) = struct.unpack("<I", stream[:4])
        assert len(stream) >= 4 + length, "torn frame body"
        bodies.append(stream[4:4 + length])
        stream = stream[4 + length:]
    return bodies


def converse(process, framed: bytes, timeout):
    """As Chrome does: writes the request, keeps the host's input open until the host has ended its
    output, then closes it. (A closed input tells the host that no one waits for its answer.)"""
    out = []

    def read():
        out.append(process.stdout.read())

    reader = threading.Thread(target=read)
    reader.start()
    try:
        process.stdin.write(framed)
        process.stdin.flush()
    except BrokenPipeError:
        pass
    reader.join(timeout)
    try:
        process.stdin.close()
    except BrokenPipeError:
        pass
    err = process.stderr.read()
    process.wait(timeout)
    return out[0] if out else b"", err


class Install:
    """One private install tree: root/bin (the host and its programs),
    root/data (models and cache) and a private temporary folder."""

    def __init__(self, root: Path):
        self.root = root
        self.bin = root / "bin-b5907-ipa-v1"
        self.data = root / "data"
        self.models = self.data / "models"
        self.cache = self.data / "words-q5-dtw-v1"
        self.tmp = root / "tmp"
        self.bin.mkdir(parents=True)
        self.tmp.mkdir()
        shutil.copy(BUILD / "host" / "murmelo-test", self.bin / "murmelo")
        os.symlink(converter(), self.bin / "ffmpeg")
        for build in ("whisper-cli", "whisper-cli-avx2"):
            os.symlink(WHISPER_DIR / build, self.bin / build)

    def install_test_model(self):
        self.models.mkdir(parents=True, exist_ok=True)
        os.symlink(TEST_MODEL, self.models / TEST_MODEL_FILE)

    def env(self, **extra):
        env = dict(os.environ, TMPDIR=str(self.tmp))
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def start(self, request: dict, **env):
        body = json.dumps(request).encode()
        process = subprocess.Popen([str(self.bin / "murmelo")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env(**env))
        return process, frame(body)

    def ask(self, request: dict, timeout=600, **env):
        """All frames the host writes for one request, decoded."""
        process, framed = self.start(request, **env)
        out, err = converse(process, framed, timeout)
        assert process.returncode == 0
        assert err == b""
        return [json.loads(body) for body in frames_in(out)]

    def reply(self, request: dict, **env):
        frames = self.ask(request, **env)
        return frames[-1]

    def leftovers(self):
        return sorted(p.name for p in self.tmp.iterdir())
