#!/usr/bin/env bash
# The assessor's private runtime for the tests and the benchmark: a virtual
# environment of the system CPython with exactly the pinned, hash-checked
# packages that setup installs for users. It lives in the cache, keyed by the
# requirement list and the interpreter's version, and is built under a
# temporary name and renamed into place, so a half-built one is never used.
# With --print-path it only prints where the runtime is (or would be).
# For: the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"

requirements="$ROOT/assessor/ipa-requirements.txt"
python_version=$(/usr/bin/python3 -c 'import sys; print("%d%d" % sys.version_info[:2])')
runtime="$CACHE/ipa-runtime-$(content_key "$requirements")-cp$python_version"

if [ "${1:-}" = "--print-path" ]; then
    echo "$runtime"
    exit 0
fi

what="the assessor's runtime for the tests and the benchmark (numpy, ONNX Runtime)"
if [ -x "$runtime/python/bin/python3" ]; then
    echo "$what: in the cache ($runtime)"
    exit 0
fi
echo "making $what …"
/usr/bin/python3 -c 'import sys; sys.exit(sys.version_info < (3, 11))' || {
    echo "The assessor needs CPython 3.11 or later as /usr/bin/python3." >&2
    exit 1
}

staging=$(mktemp -d "$CACHE/.ipa-runtime-XXXXXX")
trap 'rm -rf "$staging"' EXIT
/usr/bin/python3 -m venv "$staging/python"
run_with_progress "$what" "$staging/python/bin/python3" -I -m pip install --isolated --disable-pip-version-check -q \
    --no-user --only-binary=:all: --require-hashes -r "$requirements"
"$staging/python/bin/python3" -I -c "import numpy, onnxruntime"
# pip's own scripts name the staging path; the runtime is only ever run as "python3 -I".
mv -T "$staging" "$runtime" 2>/dev/null || [ -x "$runtime/python/bin/python3" ]
