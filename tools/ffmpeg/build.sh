#!/usr/bin/env bash
# Builds the converter for Linux from the pinned source: a static ffmpeg with
# exactly the components of configure-flags.txt, and its licence texts.
# Usage: build.sh DEST (DEST/ffmpeg and DEST/licenses/ are written).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/ffmpeg/source.sh"
dest=$1
need_debs build-essential nasm pkg-config dpkg-dev

work=$(mktemp -d "${TMPDIR:-/tmp}/ffmpeg-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "stage: fetching the pinned source"
bash "$ROOT/tools/ffmpeg/fetch.sh" "$work/src"

mapfile -t flags < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$ROOT/tools/ffmpeg/configure-flags.txt")
# Linux: POSIX threads, and linked fully statically, so the program needs no
# shared library at all, not even the C library's.
flags+=(--enable-pthreads --extra-ldflags=-static --pkg-config-flags=--static)

echo "stage: configuring"
mkdir "$work/build"
(cd "$work/build" && "$work/src/configure" "${flags[@]}")
# make names each step with a word in capitals (CC, X86ASM, AR, ...); counting
# them in a dry run first turns them into "[done/total]" for the progress lines.
echo "stage: compiling"
total=$(make -C "$work/build" -n ffmpeg | grep -c -E '^printf "(CC|CXX|AS|X86ASM|AR|LD|STRIP)\\t' || true)
make -C "$work/build" -j "$(nproc)" ffmpeg |
    awk -v total="$total" '/^(CC|CXX|AS|X86ASM|AR|LD|STRIP)\t/ && total > 0 { printf "[%d/%d] ", ++done, total }
                           { print; fflush() }'
mkdir -p "$dest"
install -m 0755 "$work/build/ffmpeg" "$dest/ffmpeg"
strip "$dest/ffmpeg"
bash "$ROOT/tools/ffmpeg/licenses.sh" "$work/src" "$work/build" "$dest/licenses"
