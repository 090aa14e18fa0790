#!/usr/bin/env bash
# Fetches the files from which setup builds the private pronunciation runtime
# (tools/runtime/paths.sh) into an empty folder, hashes checked: pip's pinned
# wheel with its licence, and the pinned wheels of the requirement list as a
# simple index for the loopback mirror.
#   fetch.sh <empty output folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/runtime/paths.sh"
out=$1

work=$(mktemp -d "$CACHE/.runtime.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "stage: pip $PIP_VERSION"
echo "pip==$PIP_VERSION --hash=sha256:$PIP_WHEEL_SHA256" >"$work/pip.txt"
"$VENV/bin/pip" download -q --disable-pip-version-check --no-deps --only-binary=:all: \
    --require-hashes -r "$work/pip.txt" -d "$work/pip"
mv "$work/pip/pip-$PIP_VERSION-py3-none-any.whl" "$out/"
"$VENV/bin/python" -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
    "$out/pip-$PIP_VERSION-py3-none-any.whl" "pip-$PIP_VERSION.dist-info/licenses/LICENSE.txt" >"$out/pip-LICENSE.txt"
grep -q "Permission is hereby granted, free of charge" "$out/pip-LICENSE.txt" || { echo "pip's wheel holds no MIT licence text" >&2; exit 1; }

# The interpreter of the tests' environment is /usr/bin/python3, so pip picks
# the wheels that the private runtime will install.
"$VENV/bin/pip" download --progress-bar off --disable-pip-version-check --no-deps --only-binary=:all: \
    --require-hashes -r "$ROOT/assessor/ipa-requirements.txt" -d "$work/wheels" |
    sed -u -n 's/^Collecting /stage: /p'
"$VENV/bin/python" "$ROOT/tools/runtime/simple_index.py" "$work/wheels" "$out/simple"
chmod -R go+rX "$out"
