#!/usr/bin/env bash
# The inputs of the Windows tests' private runtime (tools/windows/runtime-paths.sh):
# the repacked Windows CPython and the Windows wheels; downloads and packing
# only.
# For: the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs g++-mingw-w64-x86-64-posix maven
bash "$ROOT/tools/windows/build-inputs.sh" runtime
