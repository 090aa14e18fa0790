#!/usr/bin/env bash
# The main job: sets up and builds, installs the host with its converter and
# recogniser builds into a private install root, installs the English test
# model through the host's own "installModel" from a mirror on the loopback
# interface, and compares a real recording with its reference passage.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ROOT/tools/setup.sh" >/dev/null
bash "$ROOT/tools/build.sh" >/dev/null
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/ffmpeg/paths.sh"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bin="$home/Rozuvaz for Veroka/whisper-native/bin-b5907-ipa-v1"
mkdir -p "$bin"
# The test build of the host: the shipped one downloads from the real
# addresses, this one from the loopback mirror.
cp "$BUILD/host/murmelo-test" "$bin/murmelo"
ln -s "$FFMPEG_BIN" "$bin/ffmpeg"
cp "$WHISPER_DIR/whisper-cli" "$WHISPER_DIR/whisper-cli-avx2" "$bin/"

"$VENV/bin/python" "$ROOT/tools/demo.py" "$bin/murmelo" "$TEST_MODEL" "$WHISPER_DIR/jfk.mp3"
