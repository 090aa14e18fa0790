"""The test build's setup installs the real phone recogniser from the loopback mirror, and the
installed pronunciation host then scores real speech with it."""
import base64
import hashlib
import os
import sys
from pathlib import Path

import pytest

from installation import BUILD, ROOT, SETTINGS, Installation, Mirror

sys.path.insert(0, str(ROOT / "tools" / "pronunciation"))
import spoken  # noqa: E402


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if not (BUILD / "host" / "murmelo-test").exists() and os.environ.get("MURMELO_REQUIRE_HOST") != "1":
        pytest.skip("the test build of the host is not built")
    place = Installation(tmp_path_factory.mktemp("phone-setup")).unpack()
    with Mirror() as mirror:
        done = place.setup(mirror.port)
        assert done.returncode == 0, done.stderr
        assert mirror.downloads()[1] == 1
    return place


def test_setup_installs_the_real_phone_model(installed):
    data = installed.pronunciation_model().read_bytes()
    assert hashlib.sha256(data).hexdigest() == SETTINGS["TEST_PRONUNCIATION_MODEL_SHA256"]
    assert data == Path(SETTINGS["TEST_PRONUNCIATION_MODEL"]).read_bytes()


def test_the_installed_host_scores_real_speech(installed, tmp_path):
    audio = spoken.webm(os.path.join(spoken.TESTDATA, spoken.READINGS["five five"][0]), str(tmp_path / "five.webm"))
    request = {"audio": base64.b64encode(audio).decode()}
    phonetta = [str(installed.bin / "phonetta")]
    env = installed.env(0)
    own = spoken.ask(phonetta, dict(request, variants=["ˈfaɪvˈfaɪv"]), env)[-1]
    other = spoken.ask(phonetta, dict(request, variants=["ˈnaɪnˈnaɪn"]), env)[-1]
    assert own["score"] >= 80, own
    assert other["score"] is None or other["score"] <= own["score"] - 30, other
