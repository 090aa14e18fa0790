#!/usr/bin/env bash
# Runs the project's benchmarks, every one or those named, and ends with one
# table: each figure, the project's value, the baseline's (measured in the
# same run), their ratio, the target and whether it holds, with the load
# average at the time (the machine may be shared).
#   bash tools/bench.sh [NAME...]
# Names: channel download rows compare assessor pronunciation quality windows whisper
# installer wininstaller shipped setup. Needs set-up first (tools/setup.sh; for windows,
# tools/windows/build-inputs.sh too).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

all=(channel download rows compare assessor pronunciation quality windows whisper installer wininstaller shipped setup)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")
for name in "${names[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] || { echo "unknown benchmark: $name (known: ${all[*]})" >&2; exit 2; }
done

rows=$(mktemp "${TMPDIR:-/tmp}/bench-rows.XXXXXX")
trap 'rm -f "$rows"' EXIT
export MURMELO_BENCH_ROWS=$rows

echo "== build"
bash "$ROOT/tools/build.sh" >/dev/null || exit 1

run() {
    case $1 in
        channel) /usr/bin/python3 "$ROOT/tools/bench/channel.py" "$BUILD/host/murmelo" "$BUILD/host/bench_channel_floor" ;;
        download) bash "$ROOT/tools/bench/download.sh" ;;
        rows) bash "$ROOT/tools/bench/rows.sh" ;;
        compare) /usr/bin/python3 "$ROOT/tools/bench/compare.py" ;;
        assessor) bash "$ROOT/tools/bench/assessor.sh" ;;
        pronunciation) bash "$ROOT/tools/bench/pronunciation.sh" ;;
        quality) bash "$ROOT/tools/bench/pronunciation.sh" --quality ;;
        windows) bash "$ROOT/tools/windows/build.sh" >/dev/null && bash "$ROOT/tools/windows/bench-compare.sh" &&
            bash "$ROOT/tools/windows/bench-verify-setup.sh" ;;
        whisper) bash "$ROOT/tools/whisper/bench.sh" ;;
        installer) /usr/bin/python3 "$ROOT/tools/bench/installer.py" "$BUILD" ;;
        wininstaller) bash "$ROOT/tools/windows/build.sh" >/dev/null && bash "$ROOT/tools/windows/bench-installer.sh" ;;
        shipped) bash "$ROOT/tools/bench/shipped.sh" ;;
        setup) MURMELO_BUILD="$BUILD" /usr/bin/python3 "$ROOT/tools/bench/verify_setup.py" ;;
    esac
}

for name in "${names[@]}"; do
    echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    run "$name" || /usr/bin/python3 "$ROOT/tools/bench/timing.py" failed "$name" "$rows"
done
echo
/usr/bin/python3 "$ROOT/tools/bench/timing.py" table "$rows"
