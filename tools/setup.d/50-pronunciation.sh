#!/usr/bin/env bash
# The test build's pronunciation model (tools/pronunciation/paths.sh), made
# once into the cache, checked against its pinned size and digest, and renamed
# into place.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/pronunciation/paths.sh"

if [ -f "$TEST_PRONUNCIATION_MODEL" ] && [ "$(stat -c %s "$TEST_PRONUNCIATION_MODEL")" = "$TEST_PRONUNCIATION_MODEL_SIZE" ]; then
    echo "pronunciation model: $TEST_PRONUNCIATION_MODEL"
    exit 0
fi
echo "making the test pronunciation model"
work=$(mktemp -d "$CACHE/.pronunciation.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$VENV/bin/python" "$ROOT/tools/make_standin_model.py" "$ROOT/assessor/vocab.json" "$work/out" >/dev/null
rm -f "$work/out/standin-mask.onnx"
got_sha=$(sha256sum "$work/out/standin.onnx" | cut -d' ' -f1)
got_size=$(stat -c %s "$work/out/standin.onnx")
if [ "$got_sha" != "$TEST_PRONUNCIATION_MODEL_SHA256" ] || [ "$got_size" != "$TEST_PRONUNCIATION_MODEL_SIZE" ]; then
    echo "the test pronunciation model has SHA-256 $got_sha and $got_size bytes," \
         "expected $TEST_PRONUNCIATION_MODEL_SHA256 and $TEST_PRONUNCIATION_MODEL_SIZE" >&2
    exit 1
fi
chmod 0755 "$work/out"
folder=$(dirname "$TEST_PRONUNCIATION_MODEL")
if ! mv -T "$work/out" "$folder" 2>/dev/null; then
    # Another set-up put the same file there first.
    [ -f "$TEST_PRONUNCIATION_MODEL" ] || { echo "cannot move the model to $folder" >&2; exit 1; }
fi
echo "pronunciation model: $TEST_PRONUNCIATION_MODEL"
