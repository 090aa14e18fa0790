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
place_checked "$work/out/standin.onnx" "$TEST_PRONUNCIATION_MODEL_SHA256" "$TEST_PRONUNCIATION_MODEL_SIZE" \
    "$TEST_PRONUNCIATION_MODEL"
echo "pronunciation model: $TEST_PRONUNCIATION_MODEL"
