#!/usr/bin/env bash
# The host's libcurl: a minimal static build from curl's pinned source, kept in
# the cache under its version and a key of the pins, the build script and
# the libraries it is built against.
# For: the main job and the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/cached-build.sh"
# openssl: the HTTPS tests make their test authorities with it.
need_debs libssl-dev zlib1g-dev libutf8proc-dev gcc openssl
source "$ROOT/tools/curl/paths.sh"
cached_build "$CURL_DIR" "libcurl $CURL_VERSION (HTTP and HTTPS only, static)" bash "$ROOT/tools/curl/build.sh"
