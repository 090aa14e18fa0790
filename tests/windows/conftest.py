"""Fixtures for the black-box tests of murmelo.exe under Wine. They run only
from tools/windows/test.sh, which makes the Wine prefix for the run."""
import os

import pytest

from wine_harness import WineInstall

if not os.environ.get("MURMELO_WINE"):
    collect_ignore_glob = ["test_*.py"]


@pytest.fixture
def install(tmp_path):
    return WineInstall(tmp_path / "J\u00f6rg" / "Rozuvaz for Veroka" / "whisper-native")


@pytest.fixture
def installed(install):
    install.install_test_model()
    return install
