#!/usr/bin/env bash
# The test build's pronunciation model (tools/pronunciation/paths.sh): the
# real phone recogniser, made into the cache by its own step and checked here
# against the pins that the test build is compiled with.
# For: the main job and the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/pronunciation/paths.sh"

echo "the test build's pronunciation model, checked against its pins: $TEST_PRONUNCIATION_MODEL"
[ -f "$TEST_PRONUNCIATION_MODEL" ] || bash "$ROOT/tools/setup.d/47-phone-model.sh" >/dev/null
got_sha=$(sha256sum "$TEST_PRONUNCIATION_MODEL" | cut -d' ' -f1)
got_size=$(stat -c %s "$TEST_PRONUNCIATION_MODEL")
if [ "$got_sha" != "$TEST_PRONUNCIATION_MODEL_SHA256" ] || [ "$got_size" != "$TEST_PRONUNCIATION_MODEL_SIZE" ]; then
    echo "the test pronunciation model has SHA-256 $got_sha and $got_size bytes," \
         "expected $TEST_PRONUNCIATION_MODEL_SHA256 and $TEST_PRONUNCIATION_MODEL_SIZE" >&2
    exit 1
fi
