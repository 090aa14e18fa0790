#!/usr/bin/env bash
# Builds the checking build (clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs every fuzz target from its seed corpus.
#   bash tools/checked/fuzz.sh [seconds per target] [target ...]
# CI runs each target for a few seconds; for a long run give more, e.g. 3600.
# New inputs go to $CACHE/fuzz-corpus/<target>, which later runs start from;
# a finding is written to $BUILD_FUZZ/findings and fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_frame fuzz_request fuzz_base64 fuzz_json_values fuzz_result_document fuzz_progress
                                 fuzz_extract)
BUILD_FUZZ=${MURMELO_BUILD_FUZZ:-$ROOT/build-fuzz}
# Targets run MURMELO_FUZZ_JOBS at a time (one by default), each for the
# full time on its own corpus; each one's lines are shown when it ends.
jobs=${MURMELO_FUZZ_JOBS:-1}
bash "$ROOT/tools/checked/build.sh" "$BUILD_FUZZ" >/dev/null
mkdir -p "$BUILD_FUZZ/findings"

fuzz() {  # fuzz TARGET: runs it, then prints what it did; fails on a finding
    local target=$1 part=host corpus="$CACHE/fuzz-corpus/$1" status=0
    mkdir -p "$corpus"
    # The host's targets and their seeds live in host/, the installer's in installer/.
    [ -x "$BUILD_FUZZ/host/$target" ] || part=installer
    "$BUILD_FUZZ/$part/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$BUILD_FUZZ/findings/$target-" \
        "$corpus" "$ROOT/$part/fuzz/corpus/$target" > "$BUILD_FUZZ/findings/$target.log" 2>&1 || status=1
    {
        echo "fuzzed $target for ${seconds}s"
        [ $status -eq 0 ] || tail -40 "$BUILD_FUZZ/findings/$target.log"
        grep -E "stat::number_of_executed_units" "$BUILD_FUZZ/findings/$target.log" | sed "s/^/  $target: /" || true
    } >"$BUILD_FUZZ/findings/$target.summary"
    cat "$BUILD_FUZZ/findings/$target.summary"
    return $status
}

status=0 running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    echo "fuzzing $target for ${seconds}s"
    fuzz "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
