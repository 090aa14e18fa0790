#!/usr/bin/env bash
# Cross-builds libarchive for 64-bit Windows from Debian's pinned sources,
# static and with zlib as its only compression library (zlib static too), into
# an empty prefix folder:
#   bin/tar.exe      bsdtar, the program Windows ships as System32\tar.exe;
#                    imports only system DLLs
#   lib/libarchive.a, lib/libz.a, include/ (archive.h, archive_entry.h, zlib.h,
#                    zconf.h), lib/pkgconfig/libarchive.pc: for programs that
#                    extract archives themselves (compile with LIBARCHIVE_STATIC
#                    defined; link the libraries of the .pc's Libs.private)
#   licenses/        libarchive's and zlib's licence texts
# Usage: libarchive.sh <empty prefix folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/debian-source.sh"
source "$ROOT/tools/windows/libarchive-source.sh"
prefix=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/libarchive-win64.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/bin" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/licenses"

# run <log name> <command...>: keeps a step's output unless it fails.
run() {
    local log="$work/$1.log"
    shift
    "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "failed: $*" >&2; exit 1; }
}

cc=x86_64-w64-mingw32-gcc-posix
folder=$(debian_source_fetch "$ZLIB_DEBIAN_SUITE" zlib "$ZLIB_DEBIAN_VERSION" "${ZLIB_SOURCE_PINS[@]}")
debian_source_unpack "$folder" "${ZLIB_SOURCE_PINS[0]}" "$work/zlib"
# Debian's zlib source has no Windows makefile; the library is these files.
mkdir "$work/zlib-objects"
for source in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
        trees uncompr zutil; do
    run "zlib-$source" "$cc" -O2 -c "$work/zlib/$source.c" -o "$work/zlib-objects/$source.o"
done
run zlib-archive x86_64-w64-mingw32-ar rcsD "$prefix/lib/libz.a" "$work"/zlib-objects/*.o
cp "$work/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"
cp "$work/zlib/LICENSE" "$prefix/licenses/zlib-LICENSE"

folder=$(debian_source_fetch "$LIBARCHIVE_DEBIAN_SUITE" libarchive "$LIBARCHIVE_DEBIAN_VERSION" \
    "${LIBARCHIVE_SOURCE_PINS[@]}")
debian_source_unpack "$folder" "${LIBARCHIVE_SOURCE_PINS[0]}" "$work/libarchive"
# Its configure step asks whether zlib was built with ZLIB_WINAPI by running a
# test program, which a cross build cannot do; the zlib above was not.
run libarchive-configure cmake -S "$work/libarchive" -B "$work/build" -G Ninja \
    "-DCMAKE_TOOLCHAIN_FILE=$ROOT/tools/windows/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_FIND_ROOT_PATH=$prefix" "-DZLIB_INCLUDE_DIR=$prefix/include" "-DZLIB_LIBRARY=$prefix/lib/libz.a" \
    -DENABLE_ZLIB=ON -DENABLE_TAR=ON -DENABLE_TAR_SHARED=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= \
    "-DCMAKE_EXE_LINKER_FLAGS=-static -s -Wl,--no-insert-timestamp"
run libarchive-build cmake --build "$work/build" -j "$(nproc)" --target bsdtar archive_static

cp "$work/build/bin/bsdtar.exe" "$prefix/bin/tar.exe"
chmod 0755 "$prefix/bin/tar.exe"
static=$(find "$work/build/libarchive" -maxdepth 1 -name 'libarchive*.a' | head -n 1)
cp "$static" "$prefix/lib/libarchive.a"
cp "$work/libarchive/libarchive/archive.h" "$work/libarchive/libarchive/archive_entry.h" "$prefix/include/"
# The prefix folder is renamed after the build, so the .pc names it relative to itself.
sed -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$work/build/build/pkgconfig/libarchive.pc" \
    >"$prefix/lib/pkgconfig/libarchive.pc"
cp "$work/libarchive/COPYING" "$prefix/licenses/libarchive-COPYING"
