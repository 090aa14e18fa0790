#!/usr/bin/env bash
# Downloads the Windows wheels of the Windows tests' requirement list once,
# each checked against its hash, into the cache (tools/windows/runtime-paths.sh):
# the wheels in one folder and, for the loopback mirror, as a simple index.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/runtime-paths.sh"

if [ -f "$WIN_WHEELS_DIR/.complete" ]; then
    echo "Windows test wheels: $WIN_WHEELS_DIR"
    exit 0
fi
echo "fetching the Windows test wheels"
work=$(mktemp -d "$CACHE/.win64-wheels.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/out"
mkdir -p "$out"
"$VENV/bin/pip" download -q --disable-pip-version-check --no-deps --only-binary=:all: \
    --platform win_amd64 --python-version 3.11 --implementation cp \
    --require-hashes -r "$WIN_TEST_REQUIREMENTS" -d "$out/wheels"
count=$(find "$out/wheels" -name '*.whl' | wc -l)
[ "$count" -eq "$(grep -c -- '--hash=' "$WIN_TEST_REQUIREMENTS")" ] ||
    { echo "pip fetched $count wheels for $WIN_TEST_REQUIREMENTS" >&2; exit 1; }
"$VENV/bin/python" "$ROOT/tools/runtime/simple_index.py" "$out/wheels" "$out/simple"
touch "$out/.complete"
chmod -R go+rX "$out"
if ! mv -T "$out" "$WIN_WHEELS_DIR" 2>/dev/null; then
    # Another set-up finished first; its files are the same.
    [ -f "$WIN_WHEELS_DIR/.complete" ] || { echo "cannot move the wheels to $WIN_WHEELS_DIR" >&2; exit 1; }
fi
echo "Windows test wheels: $WIN_WHEELS_DIR"
