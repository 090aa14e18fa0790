"""Fixtures for the black-box tests of murmelo.exe under Wine. They run only
from tools/windows/test.sh, which makes the Wine prefix for the run."""
import os

import pytest

from installer_wine import wine_environment
from wine_harness import WineInstall, keep_desktop

if not os.environ.get("MURMELO_WINE"):
    collect_ignore_glob = ["test_*.py"]


def pytest_configure(config):
    """A pytest worker (gw0, gw1, ...) takes the Wine prefix of its number from the
    ones tools/windows/test.sh made: two Wine sessions in one prefix would share
    one registry, one system32 and one desktop."""
    worker = os.environ.get("PYTEST_XDIST_WORKER", "")
    prefixes = [p for p in os.environ.get("MURMELO_WINE_PREFIXES", "").split(":") if p]
    if worker.startswith("gw") and prefixes:
        os.environ["WINEPREFIX"] = prefixes[int(worker[2:]) % len(prefixes)]
    # Only a process that runs tests needs the desktop: not the controller of the workers.
    runs_tests = hasattr(config, "workerinput") or not getattr(config.option, "numprocesses", None)
    if os.environ.get("MURMELO_WINE") and os.environ.get("WINEPREFIX") and runs_tests:
        keep_desktop(wine_environment())


@pytest.fixture
def install(tmp_path):
    return WineInstall(tmp_path / "J\u00f6rg" / "Rozuvaz for Veroka" / "whisper-native")


@pytest.fixture
def installed(install):
    install.install_test_model()
    return install
