#!/usr/bin/env bash
# The other recogniser build, which this processor does not run (the tests
# and the installer's payload carry both), and the folder that holds both
# with the sample recording and the licence (WHISPER_DIR), linked from the
# builds' own folders.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
source "$ROOT/tools/whisper/paths.sh"
if [ "$WHISPER_OTHER" = avx2 ]; then
    cached_build "$WHISPER_AVX2_DIR" "whisper.cpp $WHISPER_VERSION (whisper-cli-avx2, static)" \
        bash "$ROOT/tools/whisper/build.sh" avx2
else
    cached_build "$WHISPER_GENERIC_DIR" "whisper.cpp $WHISPER_VERSION (whisper-cli, x86-64 baseline, static)" \
        bash "$ROOT/tools/whisper/build.sh" generic
fi
# Step 40 built the one that this processor runs.
bash "$ROOT/tools/setup.d/40-whisper.sh" >/dev/null
bash "$ROOT/tools/whisper/both.sh"
