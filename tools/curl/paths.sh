# Where the host's static libcurl lives once tools/setup.d/36-curl.sh has
# built it, and the licence texts of what the host links statically. Source
# it after tools/env.sh; it only sets variables.
#
# CURL_DIR             the install prefix: include/ and lib/libcurl.a
# HOST_LICENSES        the folder of the host's licence texts, one file each of
#                      HOST_LICENSE_FILES (these names go into licenses/ of the payload)
source "$ROOT/tools/curl/source.sh"
# The key covers the pins, the build script and the Debian libraries that the
# build compiles against and whose licences it copies.
CURL_KEY=$( { printf '%s\n' "${CURL_SOURCE_PINS[@]}"; cat "$ROOT/tools/curl/build.sh";
    dpkg-query -W libssl-dev zlib1g-dev libutf8proc-dev gcc 2>/dev/null; } | sha256sum | cut -c1-16)
CURL_DIR="$CACHE/curl-$CURL_VERSION-$CURL_KEY"
HOST_LICENSES="$CURL_DIR/licenses"
HOST_LICENSE_FILES=(curl-COPYING.txt OpenSSL-Apache-2.0.txt zlib-LICENSE.txt utf8proc-LICENSE.txt libstdc++-LICENSE.txt)
export CURL_DIR HOST_LICENSES
