#!/usr/bin/env bash
# The converter for Windows, ffmpeg.exe, cross-built from the converter's
# pinned source and configuration (tools/windows/ffmpeg.sh), beside the
# Windows recogniser builds.
# For: the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs g++-mingw-w64-x86-64-posix nasm make dpkg-dev
bash "$ROOT/tools/windows/build-inputs.sh" converter
