#!/usr/bin/env bash
# Cross-builds ffmpeg.exe for 64-bit Windows from the converter's pinned
# source and its one shared configuration (tools/ffmpeg/configure-flags.txt),
# adding only what Windows needs: the mingw-w64 target, Windows threads and
# static linking, so the program imports only system DLLs.
# Usage: ffmpeg.sh DEST (DEST/ffmpeg.exe and DEST/licenses/ are written).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
dest=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/ffmpeg-win64.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$ROOT/tools/ffmpeg/fetch.sh" "$work/src" >/dev/null

mapfile -t flags < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$ROOT/tools/ffmpeg/configure-flags.txt")
flags+=(--target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix
        --enable-w32threads --extra-ldflags=-static "--extra-ldflags=-Wl,--no-insert-timestamp")

mkdir "$work/build"
(cd "$work/build" && "$work/src/configure" "${flags[@]}" >configure.log 2>&1) || {
    tail -30 "$work/build/configure.log" >&2
    exit 1
}
make -C "$work/build" -j "$(nproc)" ffmpeg.exe >"$work/build/make.log" 2>&1 || {
    tail -30 "$work/build/make.log" >&2
    exit 1
}
mkdir -p "$dest"
x86_64-w64-mingw32-strip -o "$dest/ffmpeg.exe" "$work/build/ffmpeg.exe"
chmod 0755 "$dest/ffmpeg.exe"
bash "$ROOT/tools/ffmpeg/licenses.sh" "$work/src" "$work/build" "$dest/licenses"
