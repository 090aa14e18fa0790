#!/usr/bin/env bash
# Configures and builds the host, its test build, the tests and the benchmarks;
# with target names, only those.   build.sh [TARGET...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
targets=("$@")
extra=()
[ -f "$ROOT/tools/whisper/paths.sh" ] && source "$ROOT/tools/whisper/paths.sh" && \
    [ -n "${TEST_MODEL_SHA256:-}" ] && extra+=("-DTEST_MODEL_SHA256=$TEST_MODEL_SHA256" "-DTEST_MODEL_SIZE=$TEST_MODEL_SIZE")
# The host links the static libcurl that set-up builds (tools/curl).
source "$ROOT/tools/curl/paths.sh"
[ -f "$CURL_DIR/.complete" ] || { echo "libcurl is not built yet: run tools/setup.sh first" >&2; exit 1; }
extra+=("-DMURMELO_CURL_DIR=$CURL_DIR")
if [ -f "$ROOT/tools/pronunciation/paths.sh" ]; then
    source "$ROOT/tools/pronunciation/paths.sh"
    extra+=("-DTEST_PRONUNCIATION_MODEL_SHA256=$TEST_PRONUNCIATION_MODEL_SHA256"
            "-DTEST_PRONUNCIATION_MODEL_SIZE=$TEST_PRONUNCIATION_MODEL_SIZE")
    # The same converted phone model is the one the shipped installer carries
    # (its pin is the build's, in CMakeLists.txt).
    [ -f "$PHONE_MODEL" ] && extra+=("-DBUNDLED_PRONUNCIATION_MODEL=$PHONE_MODEL")
fi
# The installer's payload takes the recogniser builds and pip's wheel from the set-up's cache.
[ -n "${WHISPER_DIR:-}" ] && extra+=("-DMURMELO_WHISPER_DIR=$WHISPER_DIR")
if [ -f "$ROOT/tools/runtime/paths.sh" ]; then
    source "$ROOT/tools/runtime/paths.sh"
    extra+=("-DPAYLOAD_PIP_WHEEL=$PIP_WHEEL" "-DPAYLOAD_PIP_LICENSE=$PIP_LICENSE")
fi
# The self-contained converter and the licence texts of the converter and the host.
if [ -f "$ROOT/tools/ffmpeg/paths.sh" ] && [ -f "$ROOT/tools/curl/paths.sh" ]; then
    source "$ROOT/tools/ffmpeg/paths.sh"
    source "$ROOT/tools/curl/paths.sh"
    extra+=("-DPAYLOAD_CONVERTER=$FFMPEG_BIN" "-DPAYLOAD_CONVERTER_LICENSES=$FFMPEG_LICENSES"
            "-DPAYLOAD_HOST_LICENSES=$HOST_LICENSES")
fi
# ccache keeps the objects in the cache, so a fresh clone compiles only what changed.
if command -v ccache >/dev/null; then
    ccache_launcher host "$ROOT" 2G
    extra+=("${CCACHE_LAUNCHER[@]}")
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
