#!/usr/bin/env bash
# Downloads the pinned curl source package (once, into the cache) and, given a
# folder that does not exist yet, unpacks it there with Debian's patches.
# Prints the cached source folder. Usage: fetch.sh [DEST]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/setup-lib/debian-source.sh"
source "$ROOT/tools/curl/source.sh"
debian_source_get "$CURL_DEBIAN_SUITE" curl "$CURL_DEBIAN_VERSION" "${1:-}" "${CURL_SOURCE_PINS[@]}"
