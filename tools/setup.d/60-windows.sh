#!/usr/bin/env bash
# The Windows build: the mingw-w64 cross compilers, Wine to run the results,
# and the cross-built programs and libraries (tools/windows/setup.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs g++-mingw-w64-x86-64-posix wine wine64 nasm make dpkg-dev patch cmake ninja-build
bash "$ROOT/tools/windows/setup.sh"
