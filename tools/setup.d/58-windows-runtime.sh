#!/usr/bin/env bash
# The inputs of the Windows tests' private runtime (tools/windows/runtime-paths.sh):
# the repacked Windows CPython and the Windows wheels, downloads and packing
# only, so they are made beside the builds; tools/windows/build-inputs.sh
# finds them in the cache.
# For: the tests.
# Beside: the builds
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs g++-mingw-w64-x86-64-posix maven
bash "$ROOT/tools/windows/python-runtime.sh"
bash "$ROOT/tools/windows/wheels.sh"
