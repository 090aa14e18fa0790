"""Fixtures for the host's black-box tests."""
import pytest

from host_harness import Install


@pytest.fixture
def install(tmp_path):
    return Install(tmp_path / "whisper-native")


@pytest.fixture
def installed(install):
    install.install_test_model()
    return install
