#!/usr/bin/env bash
# Cross-builds what the Windows host needs into the cache, each piece once:
# the two recogniser builds, the converter and the libraries the host links;
# and the inputs of the Windows tests' private runtime (runtime-paths.sh).
# With part names, only those parts (the set-up makes them in two lanes):
#   build-inputs.sh [recognisers] [converter] [libraries] [libarchive] [runtime]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"
source "$ROOT/tools/windows/runtime-paths.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(recognisers converter libraries libarchive runtime)
for part in "${parts[@]}"; do
    case $part in
        recognisers)
            cached_build "$WIN_WHISPER_DIR" "whisper.cpp $WHISPER_VERSION for Windows" bash "$ROOT/tools/windows/whisper.sh" ;;
        converter)
            cached_build "$WIN_FFMPEG_DIR" "ffmpeg $FFMPEG_VERSION for Windows" bash "$ROOT/tools/windows/ffmpeg.sh" ;;
        libraries)
            cached_build "$WIN_DEPS_DIR" "libraries for Windows" bash "$ROOT/tools/windows/deps.sh" ;;
        libarchive)
            cached_build "$WIN_LIBARCHIVE_DIR" "libarchive $LIBARCHIVE_VERSION (tar.exe) for Windows" \
                bash "$ROOT/tools/windows/libarchive.sh" ;;
        runtime)
            bash "$ROOT/tools/windows/python-runtime.sh"
            bash "$ROOT/tools/windows/wheels.sh" ;;
        *) echo "usage: build-inputs.sh [recognisers] [converter] [libraries] [libarchive] [runtime]" >&2; exit 2 ;;
    esac
done
