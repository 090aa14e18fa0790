#!/usr/bin/env bash
# The main job: sets up and builds, unpacks the test build of the host with its
# converter, recogniser builds and assessor into a private home, runs the
# host's own "--setup" there (the English test model, the private runtime and
# the pronunciation model from a mirror on the loopback interface, then the
# browser registration), compares a real recording with its reference passage
# through the host that setup registered, and scores a real spoken word
# through the registered pronunciation host ("phonetta") with the real phone
# recogniser that setup installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ROOT/tools/setup.sh" >/dev/null
bash "$ROOT/tools/build.sh" >/dev/null
source "$ROOT/tools/whisper/paths.sh"
MURMELO_BUILD="$BUILD" /usr/bin/python3 "$ROOT/tools/demo/demo.py" "$WHISPER_DIR/jfk.mp3"
