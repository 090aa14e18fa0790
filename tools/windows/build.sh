#!/usr/bin/env bash
# Cross-builds the Windows host (murmelo.exe, its test build, the unit tests
# and the probe) into build-windows/ with the cross-built libraries, and the
# Windows installers (whisper-setup.exe, whisper-setup-test.exe) when
# libarchive for Windows is built. The test build is compiled with the pins
# of what the tests' mirror serves: the English test model, the
# pronunciation model and the runtime archive.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"
source "$ROOT/tools/pronunciation/paths.sh"
source "$ROOT/tools/windows/runtime-paths.sh"
[ -f "$WIN_DEPS_DIR/.complete" ] || { echo "the Windows libraries are missing; run tools/windows/build-inputs.sh" >&2; exit 1; }
installer=()
source "$ROOT/tools/windows/installer-inputs.sh"
# ccache keeps the objects in the cache, so a fresh clone compiles only what changed.
launcher=()
if command -v ccache >/dev/null; then
    ccache_launcher host "$ROOT" 2G
    launcher=("${CCACHE_LAUNCHER[@]}")
fi
cmake -S "$ROOT" -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    "-DCMAKE_TOOLCHAIN_FILE=$WINDOWS_TOOLCHAIN" "-DMURMELO_WINDOWS_DEPS=$WIN_DEPS_DIR" \
    "-DTEST_MODEL_SHA256=$TEST_MODEL_SHA256" "-DTEST_MODEL_SIZE=$TEST_MODEL_SIZE" \
    "-DTEST_PRONUNCIATION_MODEL_SHA256=$TEST_PRONUNCIATION_MODEL_SHA256" \
    "-DTEST_PRONUNCIATION_MODEL_SIZE=$TEST_PRONUNCIATION_MODEL_SIZE" \
    "-DTEST_RUNTIME_ARCHIVE_SHA256=$WIN_RUNTIME_ARCHIVE_SHA256" \
    "-DTEST_RUNTIME_ARCHIVE_SIZE=$WIN_RUNTIME_ARCHIVE_SIZE" "${installer[@]}" >/dev/null
cmake --build "$WINDOWS_BUILD" -j "$(nproc)"
