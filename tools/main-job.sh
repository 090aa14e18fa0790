#!/usr/bin/env bash
# The main job: sets up and builds, installs the host into a private install
# root and serves it one request through its framed protocol.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ROOT/tools/setup.sh" >/dev/null
bash "$ROOT/tools/build.sh" >/dev/null

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
bin="$root/Rozuvaz for Veroka/whisper-native/bin-b5907-ipa-v1"
mkdir -p "$bin"
cp "$BUILD/host/murmelo" "$bin/murmelo"

"$VENV/bin/python" "$ROOT/tools/demo.py" "$bin/murmelo"
