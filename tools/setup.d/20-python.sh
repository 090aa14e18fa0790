#!/usr/bin/env bash
# The Python environment of the set-up and the tests, made from the system
# CPython with pinned packages.
# For: the main job and the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
what="the set-up's and the tests' Python environment (numpy, ONNX Runtime, onnx, safetensors, pytest)"
if [ -x "$VENV/bin/python" ] && [ -f "$VENV/.complete" ]; then
    echo "$what: in the cache ($VENV)"
    exit 0
fi
echo "making $what …"
rm -rf "$VENV"
/usr/bin/python3 -m venv "$VENV"
# A line for each package as pip starts on it.
run_with_progress "Python packages" bash -c 'set -o pipefail
    "$1" install --progress-bar off --disable-pip-version-check -r "$2" | sed -u -n "s/^Collecting /stage: /p"' \
    pip "$VENV/bin/pip" "$ROOT/tools/setup-lib/requirements-test.txt"
touch "$VENV/.complete"
