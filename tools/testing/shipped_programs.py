"""The programs that a bin folder ships with, as the set-up steps build them:
the minimal converter (tools/ffmpeg) and the licence texts of the converter
and of the host. Every test harness, benchmark and the main job takes the
converter from here, so each recording goes through the build users get.

Standard library only: it runs under the system's /usr/bin/python3 too.
"""
import functools
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


@functools.cache
def _settings():
    """FFMPEG_BIN, FFMPEG_LICENSES and HOST_LICENSES from the set-up scripts,
    read through bash so that the scripts and Python never disagree."""
    script = (f'source "{ROOT}/tools/env.sh" && source "{ROOT}/tools/ffmpeg/paths.sh" && '
              f'source "{ROOT}/tools/curl/paths.sh" && '
              'printf "%s\\n" "$FFMPEG_BIN" "$FFMPEG_LICENSES" "$HOST_LICENSES"')
    lines = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.splitlines()
    return [Path(line) for line in lines]


def converter() -> Path:
    """The converter that the bin folder carries."""
    return _settings()[0]


def link_converter(bin_folder) -> Path:
    """Puts the converter into a bin folder as "ffmpeg"; returns its path there."""
    target = Path(bin_folder) / "ffmpeg"
    os.symlink(converter(), target)
    return target


def converter_licenses() -> Path:
    return _settings()[1]


def host_licenses() -> Path:
    return _settings()[2]
