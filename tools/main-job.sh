#!/usr/bin/env bash
# The main job: sets up and builds what it uses, unpacks the test build of the
# host with its converter, recogniser builds and assessor into a private home,
# runs the host's own "--setup" there (the English test model, the private
# runtime and the pronunciation model from a mirror on the loopback interface,
# then the browser registration), compares a real recording with its reference
# passage through the host that setup registered, and scores a real spoken
# word through the registered pronunciation host ("phonetta") with the real
# phone recogniser that setup installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
start=$SECONDS
bash "$ROOT/tools/setup.sh" main
echo "building the host's test build (murmelo-test) …"
run_with_progress "murmelo-test" bash "$ROOT/tools/build.sh" murmelo-test
echo
source "$ROOT/tools/whisper/paths.sh"
if [ "$WHISPER_NATIVE" = avx2 ]; then recogniser_dir=$WHISPER_AVX2_DIR; else recogniser_dir=$WHISPER_GENERIC_DIR; fi
MURMELO_BUILD="$BUILD" /usr/bin/python3 "$ROOT/tools/demo/demo.py" "$recogniser_dir/jfk.mp3"
took=$((SECONDS - start))
echo
echo "main job done in $((took / 60)) min $((took % 60)) s"
