#!/usr/bin/env bash
# Runs the assessor's tests (arguments go to pytest), after making sure that the test environment
# and the assessor's private runtime are in place.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
bash "$ROOT/tools/setup.d/20-python.sh"
bash "$ROOT/tools/setup.d/30-assessor.sh"
cd "$ROOT"
exec "$VENV/bin/python" -m pytest assessor/tests "$@"
