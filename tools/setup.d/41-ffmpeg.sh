#!/usr/bin/env bash
# The converter: a minimal static ffmpeg built from FFmpeg's pinned source
# (several minutes, once), kept in the cache under its version and a key of the
# pins, the configuration and the build scripts.
# For: the main job and the tests.
# Beside: the other steps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
source "$ROOT/tools/ffmpeg/paths.sh"
cached_build "$FFMPEG_DIR" "FFmpeg $FFMPEG_VERSION (minimal, static)" bash "$ROOT/tools/ffmpeg/build.sh"
