"""Fixtures shared by the suites that need a user's installation made by setup."""
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "setup"))
from installation import HOSTS, Installation, Mirror  # noqa: E402


@pytest.fixture(scope="session")
def mirror():
    with Mirror() as running:
        yield running


@pytest.fixture(scope="session")
def provisioned(tmp_path_factory, mirror):
    """An installation made the way a user's is: "--verify-setup" on a freshly
    unpacked bin folder, then "--setup". The home's name holds an "&", which
    the manifests must escape and the browser must read back."""
    installation = Installation(tmp_path_factory.mktemp("home&co")).unpack()
    before = mirror.downloads()
    verify = installation.setup(mirror.port, "--verify-setup")
    after_verify = mirror.downloads()
    registered_by_verify = [path for host in HOSTS for path in installation.manifests(host) if path.exists()]
    setup = installation.setup(mirror.port)
    after_setup = mirror.downloads()
    assert verify.returncode == 0, verify.stderr
    assert setup.returncode == 0, setup.stderr
    return SimpleNamespace(installation=installation, verify=verify, setup=setup,
                           downloads=(before, after_verify, after_setup), registered_by_verify=registered_by_verify)
