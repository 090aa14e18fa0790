#!/usr/bin/env bash
# Times the shipped host's start-up against the same host linked to the
# system's shared libraries, and the minimal converter against Debian's ffmpeg
# and against the same build of Debian's FFmpeg release on a 10-minute
# recording; prints the shipped programs' sizes.
# Two files: this one builds the host, its dynamic twin and the reference converter, then shipped.py measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
bash "$ROOT/tools/build.sh" >/dev/null
# The baseline: the same sources, linked to the system's shared libcurl,
# OpenSSL, utf8proc and C++ runtime.
dynamic="$BUILD-dynamic"
cmake -S "$ROOT" -B "$dynamic" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURMELO_CURL_DIR= >/dev/null
cmake --build "$dynamic" --target murmelo >/dev/null
# The converter's reference: the same minimal configuration and static build
# made from FFmpeg 5.1, the release of Debian's ffmpeg (about a minute, once).
reference=$(
    export FFMPEG_RELEASE=5.1
    source "$ROOT/tools/setup-lib/cached-build.sh"
    source "$ROOT/tools/ffmpeg/paths.sh"
    cached_build "$FFMPEG_DIR" "FFmpeg $FFMPEG_VERSION (minimal, static; the benchmark's reference)" \
        bash "$ROOT/tools/ffmpeg/build.sh" >&2
    echo "$FFMPEG_BIN"
)
/usr/bin/python3 "$ROOT/tools/bench/shipped.py" "$BUILD/host/murmelo" "$dynamic/host/murmelo" "$reference"
