#!/usr/bin/env bash
# Configures and builds the host, its test build, the tests and the benchmarks.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
extra=()
[ -f "$ROOT/tools/whisper/paths.sh" ] && source "$ROOT/tools/whisper/paths.sh" && \
    [ -n "${TEST_MODEL_SHA256:-}" ] && extra+=("-DTEST_MODEL_SHA256=$TEST_MODEL_SHA256" "-DTEST_MODEL_SIZE=$TEST_MODEL_SIZE")
if [ -f "$ROOT/tools/pronunciation/paths.sh" ]; then
    source "$ROOT/tools/pronunciation/paths.sh"
    extra+=("-DTEST_PRONUNCIATION_MODEL_SHA256=$TEST_PRONUNCIATION_MODEL_SHA256"
            "-DTEST_PRONUNCIATION_MODEL_SIZE=$TEST_PRONUNCIATION_MODEL_SIZE")
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
