#!/usr/bin/env bash
# libarchive and zlib for Windows, cross-built from Debian's pinned sources
# (tools/windows/libarchive.sh): the Windows installers link them and the
# tests' Wine prefix takes its tar.exe. Its configuration runs on one core,
# so it is built beside the Windows recogniser builds.
# For: the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build
bash "$ROOT/tools/windows/build-inputs.sh" libarchive
