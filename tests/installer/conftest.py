"""Fixtures for the installer's end-to-end tests."""
import sys

import pytest

from installer_harness import ROOT, Home

sys.path.insert(0, str(ROOT / "tests" / "setup"))
from installation import Mirror  # noqa: E402


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path)


@pytest.fixture(scope="module")
def mirror():
    """The loopback mirror with the test build's downloads, one for each module that asks for it."""
    with Mirror() as running:
        yield running
