#!/usr/bin/env bash
# Builds one of the two whisper-cli programs for Linux from the pinned
# whisper.cpp source (tools/whisper/common.sh) and puts it, with the sample
# recording and the licence, into an empty folder:
#   build.sh generic|avx2 <empty output folder>
# The C++ runtime is linked in, so the programs need nothing but the C
# library on the user's machine. The two builds differ only in the processor
# kernels: ccache keeps the objects in the cache, so the second build
# compiles only those.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/whisper/common.sh"
need_debs build-essential cmake ninja-build binutils ccache
variant=$1 out=$2

work=$(mktemp -d "$(dirname "$out")/.whisper-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
whisper_source "$work"

linux=(
    "-DCMAKE_EXE_LINKER_FLAGS=-static-libgcc -static-libstdc++"
    # Source paths end up in assertion messages; mapping the private work
    # folder away makes the same source give the same programs.
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$work=."
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$work=."
)
whisper_ccache "$work"
case $variant in
    generic)
        whisper_variant "whisper-cli (x86-64 baseline)" "$work/build" "${linux[@]}" "${WHISPER_GENERIC[@]}"
        program=whisper-cli ;;
    avx2)
        whisper_variant "whisper-cli-avx2" "$work/build" "${linux[@]}" "${WHISPER_AVX2[@]}"
        program=whisper-cli-avx2 ;;
    *) echo "usage: build.sh generic|avx2 <empty output folder>" >&2; exit 2 ;;
esac
strip -o "$out/$program" "$work/build/bin/whisper-cli"
chmod 0755 "$out/$program"
cp "$WHISPER_SRC/samples/jfk.mp3" "$out/jfk.mp3"
cp "$WHISPER_SRC/LICENSE" "$out/LICENSE-whisper.cpp"
