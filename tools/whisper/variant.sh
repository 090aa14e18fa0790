#!/usr/bin/env bash
# Builds one recogniser variant into its own cache folder, once.
# Usage: variant.sh avx2|generic [NOTE]; NOTE goes into the step's title.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
source "$ROOT/tools/whisper/paths.sh"
note=${2:+, $2}
case ${1:-} in
    avx2) cached_build "$WHISPER_AVX2_DIR" "whisper.cpp $WHISPER_VERSION (whisper-cli-avx2$note, static)" \
              bash "$ROOT/tools/whisper/build.sh" avx2 ;;
    generic) cached_build "$WHISPER_GENERIC_DIR" "whisper.cpp $WHISPER_VERSION (whisper-cli, x86-64 baseline$note, static)" \
                 bash "$ROOT/tools/whisper/build.sh" generic ;;
    *) echo "usage: variant.sh avx2|generic [NOTE]" >&2; exit 2 ;;
esac
