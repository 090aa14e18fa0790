#!/usr/bin/env bash
# Cross-builds what the Windows host needs into the cache, each piece once:
# the two recogniser builds, the converter and the libraries the host links.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"

# build_once <final folder> <what> <command...>: runs the command with an
# empty staging folder as its last argument, then renames that folder into
# place; another set-up that finished the same build first wins.
build_once() {
    local final=$1 what=$2
    shift 2
    if [ -f "$final/.complete" ]; then
        echo "$what: $final"
        return 0
    fi
    echo "cross-building $what (a few minutes, once)"
    local staging start=$SECONDS
    staging=$(mktemp -d "$CACHE/.$(basename "$final").XXXXXX")
    if ! "$@" "$staging"; then
        rm -rf "$staging"
        return 1
    fi
    chmod 0755 "$staging"
    touch "$staging/.complete"
    if ! mv -T "$staging" "$final" 2>/dev/null; then
        rm -rf "$staging"
        [ -f "$final/.complete" ] || { echo "cannot move the build to $final" >&2; return 1; }
    fi
    echo "$what built in $((SECONDS - start)) s: $final"
}

tarball="$CACHE/npm-packs/${WHISPER_NPM_PACKAGE/@/-}.tgz"
build_once "$WIN_WHISPER_DIR" "whisper.cpp $WHISPER_VERSION for Windows" \
    bash "$ROOT/tools/windows/whisper.sh" "$tarball" "$WHISPER_VERSION"
build_once "$WIN_FFMPEG_DIR" "ffmpeg $FFMPEG_VERSION for Windows" bash "$ROOT/tools/windows/ffmpeg.sh"
build_once "$WIN_DEPS_DIR" "libraries for Windows" bash "$ROOT/tools/windows/deps.sh"
