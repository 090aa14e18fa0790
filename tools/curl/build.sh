#!/usr/bin/env bash
# Builds a minimal static libcurl for the host from the pinned source: HTTP
# and HTTPS only, OpenSSL as its TLS, no compression, no IDN, no other
# protocols or add-ons, and no certificate store compiled in (the host names
# its store itself). Also gathers the licence texts of everything the host
# links statically: curl, OpenSSL, zlib, utf8proc and the C++ runtime.
# Usage: build.sh DEST (DEST/include, DEST/lib/libcurl.a, DEST/licenses/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/curl/source.sh"
dest=$1
need_debs build-essential cmake ninja-build dpkg-dev libssl-dev zlib1g-dev libutf8proc-dev

work=$(mktemp -d "${TMPDIR:-/tmp}/curl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "stage: fetching the pinned source"
bash "$ROOT/tools/curl/fetch.sh" "$work/src"

flags=(
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_DISABLE_INSTALL=OFF
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=TRUE
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF
    -DUSE_LIBIDN2=OFF -DUSE_LIBRTMP=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_ALTSVC=ON
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON
    -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DCURL_DISABLE_AWS=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_BINDLOCAL=ON
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF
)
echo "stage: configuring"
cmake -S "$work/src" -B "$work/build" -G Ninja "${flags[@]}"
echo "stage: compiling"
cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build"
# Only the library and its headers are needed.
rm -rf "$dest/bin" "$dest/share" "$dest/lib/cmake" "$dest/lib/pkgconfig"

# Licence texts, each headed by what it covers.
licenses="$dest/licenses"
mkdir -p "$licenses"
notice() {  # notice FILE WHAT TEXT_FILE
    { echo "$2"; echo; cat "$3"; } >"$licenses/$1"
}
package_version() {
    dpkg-query -W -f='${Version}' "$1"
}
notice curl-COPYING.txt "libcurl $CURL_VERSION (Debian source package curl $CURL_DEBIAN_VERSION), linked into the host:" \
    "$work/src/COPYING"
notice OpenSSL-Apache-2.0.txt "OpenSSL $(package_version libssl-dev) (Debian), linked into the host, is licensed under the Apache License 2.0:" \
    /usr/share/common-licenses/Apache-2.0
notice zlib-LICENSE.txt "zlib $(package_version zlib1g-dev) (Debian), linked into the host; its licence as Debian records it:" \
    /usr/share/doc/zlib1g/copyright
notice utf8proc-LICENSE.txt "utf8proc $(package_version libutf8proc-dev) (Debian), linked into the host; its licence as Debian records it:" \
    /usr/share/doc/libutf8proc2/copyright
notice libstdc++-LICENSE.txt "The GNU C++ runtime (libstdc++ and libgcc of GCC $(gcc -dumpversion)), linked into the host under the GCC Runtime Library Exception; its licence as Debian records it:" \
    /usr/share/doc/gcc-$(gcc -dumpversion | cut -d. -f1)-base/copyright
