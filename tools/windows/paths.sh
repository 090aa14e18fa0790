# Where the Windows cross-builds live in the cache and what they are pinned
# to. Source it after tools/env.sh and tools/whisper/paths.sh; it only sets
# variables. Each folder's key covers the pinned sources and the scripts that
# build them, so a changed script builds again instead of reusing stale output.

WINDOWS_TOOLCHAIN="$ROOT/tools/windows/toolchain.cmake"
WINDOWS_BUILD=${MURMELO_WINDOWS_BUILD:-$ROOT/build-windows}

WIN_WHISPER_KEY=$( { echo "$WHISPER_NPM_INTEGRITY"; cat "$ROOT/tools/windows/whisper.sh" "$ROOT/tools/whisper/common.sh" \
    "$ROOT/tools/windows/toolchain.cmake" "$ROOT/tools/windows/mingw10-compat.h"; } | sha256sum | cut -c1-16)
WIN_WHISPER_DIR="$CACHE/whisper-win64-$WHISPER_VERSION-$WIN_WHISPER_KEY"

# The libraries: the pins of their sources, the Debian versions of the
# header and test libraries, and the script that builds them.
WIN_DEPS_KEY=$( { cat "$ROOT/tools/windows/deps.sh" "$ROOT/tools/windows/toolchain.cmake" \
    "$ROOT/tools/windows/utf8proc-source.sh" "$ROOT/tools/curl/source.sh"; \
    dpkg-query -W -f='${Version}\n' libgtest-dev rapidjson-dev 2>/dev/null; } | sha256sum | cut -c1-16)
WIN_DEPS_DIR="$CACHE/win64-deps-$WIN_DEPS_KEY"

# ffmpeg.exe: the converter's pins and shared configuration, and the scripts
# that build it.
source "$ROOT/tools/ffmpeg/source.sh"
WIN_FFMPEG_KEY=$( { printf '%s\n' "${FFMPEG_SOURCE_PINS[@]}"; cat "$ROOT/tools/ffmpeg/configure-flags.txt" \
    "$ROOT/tools/windows/ffmpeg.sh" "$ROOT/tools/ffmpeg/licenses.sh"; } | sha256sum | cut -c1-16)
WIN_FFMPEG_DIR="$CACHE/ffmpeg-win64-$FFMPEG_VERSION-$WIN_FFMPEG_KEY"
