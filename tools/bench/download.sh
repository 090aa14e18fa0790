#!/usr/bin/env bash
# Benchmark of the verified download against `curl -o` and the processor's
# one-thread SHA-256 (tools/bench/download.py).
# Usage: tools/bench/download.sh [SMALL_BYTES LARGE_BYTES [ROUNDS]]
# Two files: this one builds the bench_download program, then download.py measures it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target bench_download >/dev/null
exec /usr/bin/python3 "$ROOT/tools/bench/download.py" "$BUILD/host/bench_download" "$@"
