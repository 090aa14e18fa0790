#!/usr/bin/env bash
# Cross-builds whisper-cli.exe and whisper-cli-avx2.exe for 64-bit Windows from
# the same whisper.cpp source, with the same options and instruction-set split
# as the Linux builds (tools/whisper/common.sh). The C and C++ runtimes are
# linked in, so the programs import only system DLLs.
#   whisper.sh <empty output folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/whisper/common.sh"
out=$1
here="$ROOT/tools/windows"

work=$(mktemp -d "$(dirname "$out")/.whisper-win-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
whisper_source "$work"

windows=(
    "-DCMAKE_TOOLCHAIN_FILE=$here/toolchain.cmake"
    -DGGML_STATIC=ON
    "-DCMAKE_EXE_LINKER_FLAGS=-static -Wl,--no-insert-timestamp"
    # The power-throttling declarations that mingw-w64 10 lacks, for the C files.
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$work=. -include $here/mingw10-compat.h"
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$work=."
)
# The second build compiles only the processor kernels; the rest comes from ccache.
whisper_ccache "$work"
whisper_variant "whisper-cli.exe (x86-64 baseline)" "$work/generic" "${windows[@]}" "${WHISPER_GENERIC[@]}"
whisper_variant "whisper-cli-avx2.exe" "$work/avx2" "${windows[@]}" "${WHISPER_AVX2[@]}"
for variant in generic:whisper-cli.exe avx2:whisper-cli-avx2.exe; do
    x86_64-w64-mingw32-strip -o "$out/${variant#*:}" "$work/${variant%%:*}/bin/whisper-cli.exe"
    chmod 0755 "$out/${variant#*:}"
done
cp "$WHISPER_SRC/LICENSE" "$out/LICENSE-whisper.cpp"
