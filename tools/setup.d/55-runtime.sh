#!/usr/bin/env bash
# The files from which setup builds the private pronunciation runtime
# (tools/runtime/paths.sh): pip's pinned wheel with its licence, and the pinned
# wheels of the requirement list as a simple index for the loopback mirror.
# Downloaded once with their hashes checked (tools/runtime/fetch.sh).
# For: the main job and the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
source "$ROOT/tools/runtime/paths.sh"
cached_build "$RUNTIME_FILES" "the pronunciation runtime's wheels (pip $PIP_VERSION, numpy, ONNX Runtime)" \
    bash "$ROOT/tools/runtime/fetch.sh"
