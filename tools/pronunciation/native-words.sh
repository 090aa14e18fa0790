#!/usr/bin/env bash
# Real recordings of single English words said alone by native speakers, for the pronunciation
# benchmark (tools/pronunciation/native.py, which pins the Debian packages that carry them by
# version and SHA-256). Each package is downloaded once, checked, and the recordings and their
# copyright file unpacked into the cache under its version and checksum; nothing is installed.
# The quality benchmark runs it (tools/bench/pronunciation.sh --quality); the tests do not use it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"

what="the recordings of native words said alone"
mapfile -t pins < <(/usr/bin/python3 "$ROOT/tools/pronunciation/native.py" pins)
wanted=()
for pin in "${pins[@]}"; do
    IFS=$'\t' read -r package version sha256 size folder members <<<"$pin"
    [ -f "$folder/.complete" ] || wanted+=("$pin")
done
if [ ${#wanted[@]} -eq 0 ]; then
    echo "$what: in the cache ($CACHE/native-words)"
    exit 0
fi
echo "fetching $what …"
mkdir -p "$CACHE/native-words"
work=$(mktemp -d "$CACHE/native-words/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# apt-get download works from the system's package lists; refresh them once when the pinned
# version is not in them.
download() {
    (cd "$work/deb" && apt-get -qq -o APT::Sandbox::User=root download "$1=$2") >"$work/download.log" 2>&1
}

start=$SECONDS
for pin in "${wanted[@]}"; do
    IFS=$'\t' read -r package version sha256 size folder members <<<"$pin"
    rm -rf "$work/deb" "$work/out"
    mkdir -p "$work/deb" "$work/out"
    if ! download "$package" "$version"; then
        run_with_progress "package lists" apt-get -o APT::Status-Fd=1 -qq update && touch "$CACHE/.apt-updated"
        download "$package" "$version" || { cat "$work/download.log" >&2; exit 1; }
    fi
    deb=$(find "$work/deb" -name '*.deb' -print -quit)
    got_sha=$(sha256sum "$deb" | cut -d' ' -f1)
    got_size=$(stat -c %s "$deb")
    if [ "$got_sha" != "$sha256" ] || [ "$got_size" != "$size" ]; then
        echo "$package $version has SHA-256 $got_sha and $got_size bytes, expected $sha256 and $size" >&2
        exit 1
    fi
    IFS=$'\t' read -r -a paths <<<"$members"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/out" "${paths[@]}"
    touch "$work/out/.complete"
    # A set-up that unpacked the same package first wins.
    mv -T "$work/out" "$folder" 2>/dev/null || [ -f "$folder/.complete" ] ||
        { echo "cannot move $package to $folder" >&2; exit 1; }
    echo "  $package $version: $(find "$folder" -type f \( -name '*.g722' -o -name '*.ogg' \) | wc -l) recordings"
done
echo "  fetched in $((SECONDS - start)) s: $CACHE/native-words"
