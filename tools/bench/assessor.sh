#!/usr/bin/env bash
# Benchmark of one word assessment against the floor of its interpreter's imports plus the decoding.
# Two files: this one sets up the test environment and the assessor's runtime, then assessor.py measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
bash "$ROOT/tools/setup.d/20-python.sh"
bash "$ROOT/tools/setup.d/30-assessor.sh"
exec "$VENV/bin/python" "$ROOT/tools/bench/assessor.py" "$(bash "$ROOT/tools/setup.d/30-assessor.sh" --print-path)"
