#!/usr/bin/env bash
# The converter: a minimal static ffmpeg built from FFmpeg's pinned source,
# kept in the cache under its version and a key of the pins, the configuration
# and the build scripts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/ffmpeg/paths.sh"

if [ -f "$FFMPEG_DIR/.complete" ]; then
    echo "ffmpeg $FFMPEG_VERSION: $FFMPEG_BIN"
    exit 0
fi
echo "building ffmpeg $FFMPEG_VERSION (a few minutes, once)"
# Built into a private folder beside the destination and renamed into place,
# so an interrupted build never looks finished.
staging=$(mktemp -d "$CACHE/.ffmpeg-$FFMPEG_VERSION.XXXXXX")
trap 'rm -rf "$staging"' EXIT
start=$SECONDS
bash "$ROOT/tools/ffmpeg/build.sh" "$staging"
chmod 0755 "$staging"
touch "$staging/.complete"
if ! mv -T "$staging" "$FFMPEG_DIR" 2>/dev/null; then
    # Another set-up finished the same build first; its result is as good.
    [ -f "$FFMPEG_DIR/.complete" ] || { echo "cannot move the build to $FFMPEG_DIR" >&2; exit 1; }
fi
echo "ffmpeg $FFMPEG_VERSION built in $((SECONDS - start)) s: $FFMPEG_BIN"
