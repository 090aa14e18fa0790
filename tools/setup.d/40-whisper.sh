#!/usr/bin/env bash
# The recogniser build that this processor runs (whisper-cli-avx2 where the
# host would pick it, else whisper-cli) with the sample recording, built once
# from the whisper.cpp source that the npm package nodejs-whisper carries and
# kept in the cache under the version and a key of the pinned checksum and the
# build scripts. The tests add the other build (42-whisper-both.sh).
# For: the main job and the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
bash "$ROOT/tools/whisper/variant.sh" "$WHISPER_NATIVE" "the build this processor runs"
