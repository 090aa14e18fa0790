#!/usr/bin/env bash
# The host's libcurl: a minimal static build from curl's pinned source, kept in
# the cache under its version and a key of the pins, the build script and
# the libraries it is built against.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
# openssl: the HTTPS tests make their test authorities with it.
need_debs libssl-dev zlib1g-dev libutf8proc-dev gcc openssl
source "$ROOT/tools/curl/paths.sh"

if [ -f "$CURL_DIR/.complete" ]; then
    echo "libcurl $CURL_VERSION: $CURL_DIR"
    exit 0
fi
echo "building libcurl $CURL_VERSION (about a minute, once)"
# Built into a private folder beside the destination and renamed into place,
# so an interrupted build never looks finished.
staging=$(mktemp -d "$CACHE/.curl-$CURL_VERSION.XXXXXX")
trap 'rm -rf "$staging"' EXIT
start=$SECONDS
bash "$ROOT/tools/curl/build.sh" "$staging"
chmod 0755 "$staging"
touch "$staging/.complete"
if ! mv -T "$staging" "$CURL_DIR" 2>/dev/null; then
    # Another set-up finished the same build first; its result is as good.
    [ -f "$CURL_DIR/.complete" ] || { echo "cannot move the build to $CURL_DIR" >&2; exit 1; }
fi
echo "libcurl $CURL_VERSION built in $((SECONDS - start)) s: $CURL_DIR"
