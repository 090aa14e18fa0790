"""Fixtures for the installer's end-to-end tests."""
import pytest

from installer_harness import Home


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path)
