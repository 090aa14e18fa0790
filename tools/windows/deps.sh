#!/usr/bin/env bash
# Cross-builds the static libraries that the Windows host and its tests link
# into an empty prefix folder (include/ and lib/):
#   libcurl   curl 7.88.1 from Debian's pinned source, HTTP and HTTPS only,
#             Schannel as TLS, no compression or other protocols
#   utf8proc  from Debian's pinned source
#   GoogleTest from Debian's googletest source (libgtest-dev)
#   RapidJSON the header-only library of Debian's rapidjson-dev
# Usage: deps.sh <empty prefix folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/debian-source.sh"
source "$ROOT/tools/windows/utf8proc-source.sh"
prefix=$1
toolchain="$ROOT/tools/windows/toolchain.cmake"

work=$(mktemp -d "${TMPDIR:-/tmp}/win64-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/include" "$prefix/lib"

# run <log name> <command...>: keeps a step's output unless it fails.
run() {
    local log="$work/$1.log"
    shift
    "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "failed: $*" >&2; exit 1; }
}

cross=(-G Ninja "-DCMAKE_TOOLCHAIN_FILE=$ROOT/tools/windows/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
       "-DCMAKE_INSTALL_PREFIX=$prefix" -DBUILD_SHARED_LIBS=OFF)

echo "cross-building libcurl"
bash "$ROOT/tools/curl/fetch.sh" "$work/curl" >/dev/null
run curl-configure cmake -S "$work/curl" -B "$work/curl-build" "${cross[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
run curl-build cmake --build "$work/curl-build" -j "$(nproc)"
run curl-install cmake --install "$work/curl-build"

echo "cross-building utf8proc"
folder=$(debian_source_fetch "$UTF8PROC_DEBIAN_SUITE" utf8proc "$UTF8PROC_DEBIAN_VERSION" "${UTF8PROC_SOURCE_PINS[@]}")
debian_source_unpack "$folder" "$UTF8PROC_DSC" "$work/utf8proc"
run utf8proc-compile x86_64-w64-mingw32-gcc-posix -O2 -DUTF8PROC_STATIC -c "$work/utf8proc/utf8proc.c" \
    -o "$work/utf8proc.o"
run utf8proc-archive x86_64-w64-mingw32-ar rcs "$prefix/lib/libutf8proc.a" "$work/utf8proc.o"
cp "$work/utf8proc/utf8proc.h" "$prefix/include/"

echo "cross-building GoogleTest"
need_debs libgtest-dev
run gtest-configure cmake -S /usr/src/googletest -B "$work/gtest-build" "${cross[@]}" -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=OFF
run gtest-build cmake --build "$work/gtest-build" -j "$(nproc)"
run gtest-install cmake --install "$work/gtest-build"

need_debs rapidjson-dev
cp -r /usr/include/rapidjson "$prefix/include/"
