"""Fixtures for the assessor's tests.

Unit tests import assess.py directly, with the phone tables built from the
shipped vocab.json. End-to-end tests lay out a bin folder as an installation
has it (assess.py, vocab.json, an "ffmpeg" link, the private runtime under
ipa-runtime/python) and start the assessor the way the host's launcher role
does. When the host has been built (build/host/murmelo), it is copied into the
bin folder as "phonetta" and every end-to-end request goes through it;
otherwise the runtime's interpreter is started directly with "-I assess.py
--model <installed model>", which is the same command line the launcher uses.
"""

import base64
import json
import os
import shutil
import struct
import subprocess
from dataclasses import dataclass

import pytest

from assessor_harness import ASSESSOR, TOOLS, host_binary, shell_settings, through_host  # noqa: E402  (sets the import path)

import assess  # noqa: E402
import wordsound  # noqa: E402
from make_standin_model import make_models  # noqa: E402
from shipped_programs import converter, link_converter  # noqa: E402

with open(os.path.join(ASSESSOR, "vocab.json"), encoding="utf-8") as _stream:
    assess.load_vocabulary(_stream.read())

RUN_SECONDS = 60  # bound on one assessor run in the tests; the converter alone may take 15
# The installed model that the launcher names with "--model": the one the default build carries.
INSTALLED_MODEL_FILE = "pronunciation-hama-1.7.0-wav2vec2.onnx"


def pytest_report_header(config):
    if through_host():
        return f"assessor end-to-end tests run through the host: {host_binary()} as phonetta"
    return "assessor end-to-end tests run the private runtime directly (-I assess.py); host not built"


@pytest.fixture(scope="session")
def vocab():
    return dict(assess.VOCAB)


@pytest.fixture(scope="session")
def models(tmp_path_factory):
    """The two stand-in recognisers: "plain" (one input) and "mask" (with attention_mask)."""
    folder = tmp_path_factory.mktemp("models")
    plain, masked = make_models(os.path.join(ASSESSOR, "vocab.json"), str(folder))
    return {"plain": plain, "mask": masked}


@pytest.fixture(params=["plain", "mask"])
def model(request, models):
    return models[request.param]


@pytest.fixture(scope="session")
def phone_model():
    """The real phone recogniser converted from the hama wheel and the speech encoder (made by its
    set-up step when missing): a dict with the model file ("model"), its pinned SHA-256 ("sha256"),
    the unpacked wheel whose own engine is the reference ("engine") and the encoder's weights
    ("encoder")."""
    names = ("PHONE_MODEL", "PHONE_MODEL_SHA256", "PHONE_MODEL_ENGINE", "ENCODER_DOWNLOAD")
    settings = shell_settings("tools/pronunciation/phone-model.sh", *names)
    if not os.path.isfile(settings["PHONE_MODEL"]) or not os.path.isfile(settings["ENCODER_DOWNLOAD"]):
        subprocess.run(["bash", os.path.join(TOOLS, "setup.d", "47-phone-model.sh")], check=True)
    return dict(zip(("model", "sha256", "engine", "encoder"), (settings[name] for name in names)))


@pytest.fixture(scope="session")
def designed_model(phone_model, tmp_path_factory):
    """The same recogniser without the scorer it carries: scored as any model without one is, by the
    alignment of sound events and the second listening."""
    import onnx

    model = onnx.load(phone_model["model"])
    assert any(entry.key == assess.SCORER_ENTRY for entry in model.metadata_props)
    del model.metadata_props[:]
    path = tmp_path_factory.mktemp("designed") / "phone-model-without-scorer.onnx"
    path.write_bytes(model.SerializeToString(deterministic=True))
    return str(path)


@pytest.fixture(scope="session")
def runtime():
    """The private runtime built from ipa-requirements.txt (made by the set-up step when missing)."""
    step = os.path.join(TOOLS, "setup.d", "30-assessor.sh")
    path = subprocess.run(["bash", step, "--print-path"], check=True, capture_output=True,
                          text=True).stdout.strip()
    if not os.path.isfile(os.path.join(path, "python", "bin", "python3")):
        subprocess.run(["bash", step], check=True)
    return path


@dataclass
class Reply:
    status: int
    stdout: bytes
    stderr: str
    body: dict = None


class Installation:
    """A bin folder laid out like an installation, with a private temporary folder for the assessor."""

    def __init__(self, root, runtime):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.temporary = os.path.join(root, "tmp")
        os.makedirs(self.bin)
        os.makedirs(self.temporary)
        shutil.copy(os.path.join(ASSESSOR, "assess.py"), self.bin)
        shutil.copy(os.path.join(ASSESSOR, "vocab.json"), self.bin)
        link_converter(self.bin)
        os.symlink(runtime, os.path.join(self.bin, "ipa-runtime"))
        self.interpreter = os.path.join(self.bin, "ipa-runtime", "python", "bin", "python3")
        self.script = os.path.join(self.bin, "assess.py")
        self.installed_model = os.path.join(self.root, "data", "models", INSTALLED_MODEL_FILE)
        if through_host():
            shutil.copy(host_binary(), os.path.join(self.bin, "phonetta"))

    def put_model(self, source, name="model.onnx"):
        shutil.copy(source, os.path.join(self.bin, name))

    def put_installed_model(self, source, name=INSTALLED_MODEL_FILE):
        models = os.path.join(self.root, "data", "models")
        os.makedirs(models, exist_ok=True)
        shutil.copy(source, os.path.join(models, name))

    def write(self, name, text):
        with open(os.path.join(self.bin, name), "w", encoding="utf-8") as stream:
            stream.write(text)

    def launcher(self):
        """The command that Chrome's message reaches the assessor through."""
        if through_host():
            return [os.path.join(self.bin, "phonetta")]
        return [self.interpreter, "-I", self.script, "--model", self.installed_model]

    def environment(self):
        env = dict(os.environ)
        env["TMPDIR"] = self.temporary
        return env

    def run_command(self, command, data=b"", env=None):
        completed = subprocess.run(command, input=data, capture_output=True, timeout=RUN_SECONDS,
                                   env=env or self.environment())
        leftovers = os.listdir(self.temporary)
        assert leftovers == [], f"temporary files left behind: {leftovers}"
        return Reply(completed.returncode, completed.stdout, completed.stderr.decode("utf-8", "replace"))

    def run_frame(self, data, command=None, env=None):
        """Sends raw bytes to the assessor and checks that exactly one well-formed reply came back."""
        reply = self.run_command(command or self.launcher(), data, env)
        assert reply.status == 0, reply.stderr
        assert len(reply.stdout) >= 4, reply.stderr
        length = struct.unpack("<I", reply.stdout[:4])[0]
        body = reply.stdout[4:]
        assert len(body) == length
        assert max(body, default=0) < 128, "the reply must be pure ASCII"
        reply.body = json.loads(body)
        # A blank after every comma and colon, non-ASCII as \u escapes.
        assert body == json.dumps(reply.body).encode("ascii")
        return reply

    def request(self, body, **kwargs):
        """Sends one request object (or raw JSON bytes) in a frame and returns the checked reply."""
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        return self.run_frame(struct.pack("<I", len(data)) + data, **kwargs)


@pytest.fixture
def installation(tmp_path, runtime, models):
    """An installation with the plain stand-in model as model.onnx beside the script."""
    place = Installation(str(tmp_path / "install"), runtime)
    place.put_model(models["plain"])
    return place


@pytest.fixture
def real(tmp_path, runtime, phone_model):
    """An installation whose installed pronunciation model is the real phone recogniser, with the
    scorer it carries."""
    place = Installation(str(tmp_path / "install"), runtime)
    place.put_installed_model(phone_model["model"])
    return place


@pytest.fixture
def designed(tmp_path, runtime, designed_model):
    """An installation whose installed model is the real phone recogniser without its scorer."""
    place = Installation(str(tmp_path / "install"), runtime)
    place.put_installed_model(designed_model)
    return place


@pytest.fixture(scope="session")
def recordings(tmp_path_factory, vocab):
    """Makes WebM recordings of tone words once per session, keyed by their segments."""
    folder = tmp_path_factory.mktemp("recordings")
    made = {}

    def recording(segments):
        key = tuple(segments)
        if key not in made:
            path = str(folder / f"word-{len(made)}.webm")
            made[key] = base64.b64encode(wordsound.webm(wordsound.samples(segments, vocab), path)).decode()
        return made[key]

    return recording
