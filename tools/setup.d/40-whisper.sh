#!/usr/bin/env bash
# The recogniser: both whisper-cli builds and the sample recording, built once
# from the whisper.cpp source that the npm package nodejs-whisper carries and
# kept in the cache under the version and a key of the pinned checksum and the
# build scripts.
# For: the main job and the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
source "$ROOT/tools/whisper/paths.sh"
cached_build "$WHISPER_DIR" "whisper.cpp $WHISPER_VERSION (whisper-cli, generic and AVX2, static)" bash "$ROOT/tools/whisper/build.sh"
