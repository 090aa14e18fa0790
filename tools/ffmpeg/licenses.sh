#!/usr/bin/env bash
# Writes the converter's licence texts into a folder: FFmpeg's licence notes,
# the LGPL 2.1, where its source comes from, and its build configuration as
# configure recorded it. Every platform's build calls it.
# Usage: licenses.sh SOURCE_TREE BUILD_TREE DEST
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/ffmpeg/source.sh"
src=$1 build=$2 dest=$3
mkdir -p "$dest"

cp "$src/LICENSE.md" "$dest/FFmpeg-LICENSE.md"
cp "$src/COPYING.LGPLv2.1" "$dest/FFmpeg-LGPL-2.1.txt"

configuration=$(sed -n 's/^#define FFMPEG_CONFIGURATION "\(.*\)"$/\1/p' "$build/config.h")
license=$(sed -n 's/^#define FFMPEG_LICENSE "\(.*\)"$/\1/p' "$build/config.h")
[ -n "$configuration" ] || { echo "no configuration line in $build/config.h" >&2; exit 1; }
case "$license" in
    "LGPL version 2.1 or later") ;;
    *) echo "the converter's build is licensed '$license', expected LGPL version 2.1 or later" >&2; exit 1 ;;
esac
{
    echo "FFmpeg $FFMPEG_VERSION, built from Debian's source package ffmpeg $FFMPEG_DEBIAN_VERSION"
    echo "license: $license"
    echo "configuration: $configuration"
} >"$dest/FFmpeg-config.txt"

{
    echo "The converter (ffmpeg) is FFmpeg $FFMPEG_VERSION, licensed under the GNU Lesser General"
    echo "Public License version 2.1 or later (FFmpeg-LGPL-2.1.txt); its configuration is in"
    echo "FFmpeg-config.txt. It is built unmodified from Debian's source package ffmpeg"
    echo "$FFMPEG_DEBIAN_VERSION (Debian $FFMPEG_DEBIAN_SUITE), available from Debian's archive and its"
    echo "snapshot service. Its files and their SHA-256 checksums:"
    for ((i = 0; i < ${#FFMPEG_SOURCE_PINS[@]}; i += 2)); do
        echo "  ${FFMPEG_SOURCE_PINS[i]} ${FFMPEG_SOURCE_PINS[i + 1]}"
    done
    echo "The same source is available from the distributor of this program on request."
} >"$dest/FFmpeg-source.txt"
