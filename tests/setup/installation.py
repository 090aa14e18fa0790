"""A user's installation of the test build, laid out as the installer leaves
it, in a private home: the unpacked bin folder, the loopback mirror that
stands in for the download hosts, and setup run as the installer runs it
(no standard input, its own output and error).

Used by the setup tests, the end-to-end tests from Chromium and the main job.
Standard library only.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MURMELO_BUILD", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests" / "chromium"))
import harness  # noqa: E402

# Where the test build downloads the pronunciation model: the repository base
# of the mirror, then the pinned revision's file.
PRONUNCIATION_REVISION = "ad0f63cd58fc1bb1e9c261a3b4135997a31c2e58"
PRONUNCIATION_PATH = "/pronunciation/resolve/%s/onnx/model_quantized.onnx" % PRONUNCIATION_REVISION
PRONUNCIATION_FILE = "pronunciation-xlsr-v2.onnx"
WHISPER_MODEL_FILE = "ggml-test-tiny.en.bin"
HOSTS = ("com.local.veroka_pronunciation", "com.local.veroka_whisper")
# What setup writes itself, the same on both platforms.
ENGLISH_LINE = "Downloading ggml-test-tiny.en.bin\u2026"
RUNTIME_LINE = "Preparing the private pronunciation runtime\u2026"
MODEL_LINE = "Downloading the pronunciation model (58 MB)\u2026"
HOST_LINES = {ENGLISH_LINE, RUNTIME_LINE, MODEL_LINE}
PRONUNCIATION_PREFIX = "Could not prepare pronunciation assessment: "


def host_lines(output):
    """The lines the host writes itself, in order; the rest is its children's."""
    return [line for line in output.splitlines() if line in HOST_LINES]


def _shell_settings():
    """The cache paths that the set-up scripts define."""
    names = ["WHISPER_DIR", "WHISPER_GENERIC_DIR", "WHISPER_AVX2_DIR", "TEST_MODEL", "TEST_PRONUNCIATION_MODEL",
             "TEST_PRONUNCIATION_MODEL_SHA256", "PIP_WHEEL", "WHEELHOUSE"]
    script = 'source "{0}/tools/env.sh"; source "{0}/tools/whisper/paths.sh"; ' \
             'source "{0}/tools/pronunciation/paths.sh"; source "{0}/tools/runtime/paths.sh"; '.format(ROOT) + \
             "; ".join('echo "$%s"' % name for name in names)
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return dict(zip(names, out))


SETTINGS = _shell_settings()
WHISPER_DIR = Path(SETTINGS["WHISPER_DIR"])
# Each recogniser build from its own folder: the main job has only the one
# that this processor runs.
RECOGNISERS = {"whisper-cli": Path(SETTINGS["WHISPER_GENERIC_DIR"]) / "whisper-cli",
               "whisper-cli-avx2": Path(SETTINGS["WHISPER_AVX2_DIR"]) / "whisper-cli-avx2"}
TEST_MODEL = Path(SETTINGS["TEST_MODEL"])
PRONUNCIATION_MODEL = Path(SETTINGS["TEST_PRONUNCIATION_MODEL"])
PIP_WHEEL = Path(SETTINGS["PIP_WHEEL"])
WHEELHOUSE = Path(SETTINGS["WHEELHOUSE"])


class Mirror:
    """The loopback mirror with the test build's downloads: the English test
    model, the pronunciation model and the simple index of the runtime's
    wheels. Without the English model it answers 404 for it."""

    def __init__(self, english_model=True, stall=(), trickle=()):
        """stall and trickle name address paths that the mirror serves as a hung server or a slow line."""
        arguments = [sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                     "--at", "%s=%s" % (PRONUNCIATION_PATH, PRONUNCIATION_MODEL),
                     "--tree", "/simple=%s" % WHEELHOUSE]
        if english_model:
            arguments += ["--file", "%s=%s" % (WHISPER_MODEL_FILE, TEST_MODEL)]
        for path in stall:
            arguments += ["--stall", path]
        for path in trickle:
            arguments += ["--trickle", path]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def requests(self, path):
        """How many times the path was asked for."""
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/control/count%s" % (self.port, path)) as answer:
            return int(answer.read())

    def downloads(self):
        """Requests for the two models and the index so far."""
        return (self.requests("/models/" + WHISPER_MODEL_FILE), self.requests(PRONUNCIATION_PATH),
                self.requests("/simple/numpy/"))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Installation:
    """One user's installation under a private home: HOME, XDG_DATA_HOME and
    XDG_CONFIG_HOME all lie in it, and the install root is where the
    installer puts it."""

    def __init__(self, home):
        self.top = Path(home)
        self.home = self.top / "home"
        self.data_home = self.top / "data-home"
        self.config_home = self.top / "config-home"
        self.root = self.data_home / "Rozuvaz for Veroka" / "whisper-native"
        self.bin = self.root / "bin-b5907-ipa-v1"
        self.data = self.root / "data"
        self.models = self.data / "models"
        self.tmp = self.top / "tmp"
        self.host = self.bin / "murmelo"

    def unpack(self, host_binary=None, without=()):
        """Lays out the bin folder as the payload does, leaving out the names in without."""
        for folder in (self.home, self.config_home, self.tmp):
            folder.mkdir(parents=True, exist_ok=True)
        self.bin.mkdir(parents=True)
        host_binary = Path(host_binary or BUILD / "host" / "murmelo-test")
        files = {
            "murmelo": host_binary,
            "phonetta": host_binary,
            "ffmpeg": harness.converter(),
            **RECOGNISERS,
            "assess.py": ROOT / "assessor" / "assess.py",
            "vocab.json": ROOT / "assessor" / "vocab.json",
            "ipa-requirements.txt": ROOT / "assessor" / "ipa-requirements.txt",
            PIP_WHEEL.name: PIP_WHEEL,
        }
        for name, source in files.items():
            if name not in without:
                shutil.copy(source, self.bin / name)
        return self

    def copy_to(self, home):
        """Another installation with everything this one has; the large files
        are shared as hard links, so change a copied file only by replacing it."""
        other = Installation(home)
        for folder in (other.home, other.config_home, other.tmp):
            folder.mkdir(parents=True, exist_ok=True)
        shutil.copytree(self.root, other.root, symlinks=True, copy_function=os.link)
        # A manifest names the old place; the copy starts unregistered.
        for host in HOSTS:
            for path in other.manifests(host):
                path.unlink(missing_ok=True)
        return other

    def env(self, port, **extra):
        env = dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.data_home),
                   XDG_CONFIG_HOME=str(self.config_home), TMPDIR=str(self.tmp), MURMELO_TEST_MIRROR_PORT=str(port))
        env.update({name: str(value) for name, value in extra.items()})
        return env

    def setup(self, port, mode="--setup", **extra):
        """Runs setup as the installer does; returns the finished process."""
        return subprocess.run([str(self.host), mode], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=self.env(port, **extra), timeout=900)

    def manifests(self, host):
        """The three places of a host's manifest: beside its executable, then
        Google Chrome's and Chromium's folders."""
        name = host + ".json"
        return [self.bin / name, self.config_home / "google-chrome" / "NativeMessagingHosts" / name,
                self.config_home / "chromium" / "NativeMessagingHosts" / name]

    def setup_folders(self):
        return sorted(path.name for path in self.bin.iterdir() if path.name.startswith(".ipa-setup-"))

    def interpreter(self):
        return self.bin / "ipa-runtime" / "python" / "bin" / "python3"

    def pronunciation_model(self):
        return self.models / PRONUNCIATION_FILE
