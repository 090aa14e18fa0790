#!/usr/bin/env bash
# Times both recogniser builds on the sample speech with the host's recogniser
# arguments and prints each build's best wall time of a few runs and its
# ratio to the generic build, the baseline measured in the same run.
#   tools/whisper/bench.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
runs=${1:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/whisper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -i "$WHISPER_DIR/jfk.mp3" -ac 1 -ar 16000 -acodec pcm_s16le \
    -fflags +bitexact "$work/audio.wav"

# Prints the best of the runs in microseconds.
best_micros() {
    local build=$1 best=0 i start elapsed
    for ((i = 0; i < runs; i++)); do
        start=${EPOCHREALTIME/./}
        "$WHISPER_DIR/$build" -m "$TEST_MODEL" -l en -t 2 -bs 5 -mc 0 -ng -ojf -ml 1 -sow -nfa \
            -dtw "$TEST_MODEL_DTW" -f "$work/audio.wav" -of "$work/result" -pp \
            </dev/null >/dev/null 2>&1
        elapsed=$((${EPOCHREALTIME/./} - start))
        if ((best == 0 || elapsed < best)); then best=$elapsed; fi
    done
    echo "$best"
}

generic=$(best_micros whisper-cli)
awk -v t="$generic" 'BEGIN { printf "%-18s %7.2f s  ratio 1.00 (baseline)\n", "whisper-cli", t / 1e6 }'
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && grep -qw f16c /proc/cpuinfo; then
    avx2=$(best_micros whisper-cli-avx2)
    awk -v t="$avx2" -v b="$generic" \
        'BEGIN { printf "%-18s %7.2f s  ratio %.2f\n", "whisper-cli-avx2", t / 1e6, t / b }'
else
    echo "whisper-cli-avx2: this processor cannot run it"
fi
