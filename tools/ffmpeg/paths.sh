# Where the converter lives once tools/setup.d/41-ffmpeg.sh has built it.
# Source it after tools/env.sh; it only sets variables.
#
# FFMPEG_BIN       the static ffmpeg that the bin folder carries
# FFMPEG_LICENSES  the folder of its licence texts, one file each of
#                  FFMPEG_LICENSE_FILES (these names go into licenses/ of the payload)
source "$ROOT/tools/ffmpeg/source.sh"
FFMPEG_KEY=$( { printf '%s\n' "${FFMPEG_SOURCE_PINS[@]}"; cat "$ROOT/tools/ffmpeg/configure-flags.txt" \
    "$ROOT/tools/ffmpeg/build.sh" "$ROOT/tools/ffmpeg/licenses.sh"; } | sha256sum | cut -c1-16)
FFMPEG_DIR="$CACHE/ffmpeg-$FFMPEG_VERSION-$FFMPEG_KEY"
FFMPEG_BIN="$FFMPEG_DIR/ffmpeg"
FFMPEG_LICENSES="$FFMPEG_DIR/licenses"
FFMPEG_LICENSE_FILES=(FFmpeg-source.txt FFmpeg-config.txt FFmpeg-LICENSE.md FFmpeg-LGPL-2.1.txt)
export FFMPEG_BIN FFMPEG_LICENSES
