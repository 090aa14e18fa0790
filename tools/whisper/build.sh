#!/usr/bin/env bash
# Builds the two whisper-cli programs for Linux from the pinned whisper.cpp
# source (tools/whisper/common.sh) and puts them, with the sample recording
# and the licence, into an empty folder:  build.sh <empty output folder>
# The C++ runtime is linked in, so the programs need nothing but the C
# library on the user's machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/whisper/common.sh"
need_debs build-essential cmake ninja-build binutils
out=$1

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
whisper_variant "whisper-cli (x86-64 baseline)" "$work/generic" "${linux[@]}" "${WHISPER_GENERIC[@]}"
whisper_variant "whisper-cli-avx2" "$work/avx2" "${linux[@]}" "${WHISPER_AVX2[@]}"
for variant in generic:whisper-cli avx2:whisper-cli-avx2; do
    strip -o "$out/${variant#*:}" "$work/${variant%%:*}/bin/whisper-cli"
    chmod 0755 "$out/${variant#*:}"
done
cp "$WHISPER_SRC/samples/jfk.mp3" "$out/jfk.mp3"
cp "$WHISPER_SRC/LICENSE" "$out/LICENSE-whisper.cpp"
