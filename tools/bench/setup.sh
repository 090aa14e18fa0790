#!/usr/bin/env bash
# Benchmark of a repeated "--verify-setup" against hashing the models plus the assessor's self-check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
MURMELO_BUILD="$BUILD" exec /usr/bin/python3 "$ROOT/tools/bench/setup.py"
