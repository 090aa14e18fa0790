#!/usr/bin/env bash
# The Windows build: the mingw-w64 cross compilers, Wine to run the results,
# and the cross-built recogniser builds and libraries
# (tools/windows/build-inputs.sh; the converter, libarchive and the tests' runtime are
# steps of their own, made beside this one).
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "the mingw-w64 cross compilers and Wine for the Windows build" g++-mingw-w64-x86-64-posix wine wine64 nasm make dpkg-dev patch cmake ninja-build
bash "$ROOT/tools/windows/build-inputs.sh" recognisers libraries
