#!/usr/bin/env bash
# Configures and builds the checking build: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and the libFuzzer targets.
#   bash tools/checked/build.sh [build folder]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
build=${1:-$ROOT/build-fuzz}
# The sanitized objects take long to make on a small machine, so they are
# kept in the cache: a fresh clone rebuilds only what changed.
ccache_launcher checked "$ROOT" 2G
CC=clang-16 CXX=clang++-16 cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${CCACHE_LAUNCHER[@]}" \
    -DMURMELO_SANITIZE=ON -DMURMELO_FUZZ=ON >/dev/null
# Only what the checks run: the test suites with the hosts they start, and the fuzz targets.
cmake --build "$build" -j "$(nproc)" --target host_tests fuzz_frame fuzz_request fuzz_base64 fuzz_json_values \
    fuzz_result_document fuzz_progress fuzz_extract
