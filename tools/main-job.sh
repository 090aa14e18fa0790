#!/usr/bin/env bash
# The main job: sets up and builds, installs the host with its converter and
# recogniser builds into a private install root, installs the English test
# model through the host's own "installModel" from a mirror on the loopback
# interface, compares a real recording with its reference passage, and scores
# a real spoken word through "phonetta" with the real phone recogniser.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ROOT/tools/setup.sh" >/dev/null
bash "$ROOT/tools/build.sh" >/dev/null
source "$ROOT/tools/whisper/paths.sh"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bin="$home/Rozuvaz for Veroka/whisper-native/bin-b5907-ipa-v1"
mkdir -p "$bin"
# The test build of the host: the shipped one downloads from the real
# addresses, this one from the loopback mirror.
cp "$BUILD/host/murmelo-test" "$bin/murmelo"
ln -s /usr/bin/ffmpeg "$bin/ffmpeg"
cp "$WHISPER_DIR/whisper-cli" "$WHISPER_DIR/whisper-cli-avx2" "$bin/"

"$VENV/bin/python" "$ROOT/tools/demo.py" "$bin/murmelo" "$TEST_MODEL" "$WHISPER_DIR/jfk.mp3"

# A word assessment through "phonetta": a real spoken word, cut from a real
# reading at the host's own word times, scored by the real phone recogniser.
source "$ROOT/tools/pronunciation/paths.sh"
"$VENV/bin/python" "$ROOT/tools/pronunciation/word_demo.py" "$bin" \
    "$(bash "$ROOT/tools/setup.d/30-assessor.sh" --print-path)" "$TEST_PRONUNCIATION_MODEL"
