#!/usr/bin/env bash
# Times both recogniser builds on the sample speech with the host's recogniser
# arguments, in turns, and prints each build's median wall time and its ratio
# to the generic build, the baseline measured in the same run
# (tools/bench/whisper.py).
#   tools/whisper/bench.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
runs=${1:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/whisper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -i "$WHISPER_DIR/jfk.mp3" -ac 1 -ar 16000 -acodec pcm_s16le \
    -fflags +bitexact "$work/audio.wav"
/usr/bin/python3 "$ROOT/tools/bench/whisper.py" "$WHISPER_DIR" "$TEST_MODEL" "$TEST_MODEL_DTW" "$work/audio.wav" \
    "$work" "$runs"
