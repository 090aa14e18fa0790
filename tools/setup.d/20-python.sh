#!/usr/bin/env bash
# The tests' Python environment, made from the system CPython with pinned packages.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
if [ ! -x "$VENV/bin/python" ] || [ ! -f "$VENV/.complete" ]; then
    rm -rf "$VENV"
    /usr/bin/python3 -m venv "$VENV"
    "$VENV/bin/pip" install -q --disable-pip-version-check -r "$ROOT/tools/setup-lib/requirements-test.txt"
    touch "$VENV/.complete"
fi
