#!/usr/bin/env bash
# Times the shipped host's start-up against the same host linked to the
# system's shared libraries, and the minimal converter against Debian's ffmpeg
# on a 10-minute recording; prints the shipped programs' sizes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
bash "$ROOT/tools/build.sh" >/dev/null
# The baseline: the same sources, linked to the system's shared libcurl,
# OpenSSL, utf8proc and C++ runtime.
dynamic="$BUILD-dynamic"
cmake -S "$ROOT" -B "$dynamic" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURMELO_CURL_DIR= >/dev/null
cmake --build "$dynamic" --target murmelo >/dev/null
/usr/bin/python3 "$ROOT/tools/bench/shipped.py" "$BUILD/host/murmelo" "$dynamic/host/murmelo"
