#!/usr/bin/env bash
# Makes WHISPER_DIR, the folder with both whisper-cli builds, the sample
# recording and the licence, from the builds' own folders in the cache: hard
# links (copies where the file system has none) in a private folder, renamed
# into place when complete.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
[ -f "$WHISPER_DIR/.complete" ] && exit 0
cmp -s "$WHISPER_GENERIC_DIR/jfk.mp3" "$WHISPER_AVX2_DIR/jfk.mp3" ||
    { echo "the two builds' folders do not hold the same sample recording" >&2; exit 1; }
staging=$(mktemp -d "$(dirname "$WHISPER_DIR")/.$(basename "$WHISPER_DIR").XXXXXX")
trap 'rm -rf "$staging"' EXIT
for file in "$WHISPER_GENERIC_DIR/whisper-cli" "$WHISPER_AVX2_DIR/whisper-cli-avx2" \
        "$WHISPER_GENERIC_DIR/jfk.mp3" "$WHISPER_GENERIC_DIR/LICENSE-whisper.cpp"; do
    ln "$file" "$staging/" 2>/dev/null || cp -p "$file" "$staging/"
done
chmod 0755 "$staging"
touch "$staging/.complete"
# Another set-up that put the same folder there first wins.
mv -T "$staging" "$WHISPER_DIR" 2>/dev/null || [ -f "$WHISPER_DIR/.complete" ] ||
    { echo "cannot move the builds to $WHISPER_DIR" >&2; exit 1; }
