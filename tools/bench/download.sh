#!/usr/bin/env bash
# Benchmark of the verified download: throughput against `curl -o` of the same
# address in the same run (the baseline), and the peak memory of the
# downloading process at two file sizes, which must not grow with the size.
# The SHA-256 runs beside the transfer, so no verified download can be faster
# than this processor hashes in one thread; that ceiling is measured too, and
# the throughput is also given against the lesser of it and curl.
# The content comes from the loopback mirror (tests/fixtures/mirror.py),
# deterministic, with its SHA-256 computed by the mirror.
#
# Usage: tools/bench/download.sh [SMALL_BYTES LARGE_BYTES [ROUNDS]]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"

small=${1:-134217728}   # 128 MiB
large=${2:-805306368}   # 768 MiB
rounds=${3:-3}

cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target bench_download >/dev/null
bench="$BUILD/host/bench_download"

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-download.XXXXXX")
mirror=
cleanup() {
    [ -n "$mirror" ] && kill "$mirror" 2>/dev/null && wait "$mirror" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$ROOT/tests/fixtures/mirror.py" >"$work/port" &
mirror=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the mirror did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

# Best of the rounds for each tool, the two tools taking turns so that both
# meet the same state of the machine.
measure() {
    local size=$1 address="$base/big/$1" digest
    digest=$(curl -sf "$base/big/$size.sha256")
    local best_ours=0 best_curl=0 best_hash=0 peak=0 start_peak=0
    for _ in $(seq "$rounds"); do
        read -r _ hash_mbps < <("$bench" --hash "$size")
        best_hash=$(awk -v a="$best_hash" -v b="$hash_mbps" 'BEGIN { print (b > a ? b : a) }')
        read -r seconds mbps before after < <("$bench" "$address" "$size" "$digest" "$work/model.bin")
        rm -f "$work/model.bin"
        best_ours=$(awk -v a="$best_ours" -v b="$mbps" 'BEGIN { print (b > a ? b : a) }')
        peak=$(( after > peak ? after : peak ))
        start_peak=$before
        curl_bps=$(curl -sf -o "$work/curl.bin" -w '%{speed_download}' "$address")
        rm -f "$work/curl.bin"
        best_curl=$(awk -v a="$best_curl" -v b="$curl_bps" 'BEGIN { b /= 1e6; print (b > a ? b : a) }')
    done
    printf '%-10s %12.1f %12.1f %8.2f %12.1f %10.2f %14d %14d\n' "$((size / 1048576)) MiB" "$best_ours" \
        "$best_curl" "$(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN { print a / b }')" "$best_hash" \
        "$(awk -v a="$best_ours" -v b="$best_curl" -v h="$best_hash" 'BEGIN { print a / (h < b ? h : b) }')" \
        "$start_peak" "$peak"
    echo "$peak" >"$work/peak-$size"
}

echo "verified download (downloadChecked) against curl -o, loopback, best of $rounds"
printf '%-10s %12s %12s %8s %12s %10s %14s %14s\n' size "ours MB/s" "curl MB/s" ratio "SHA-256 MB/s" "to lesser" \
    "RSS start KiB" "RSS peak KiB"
measure "$small"
measure "$large"
small_peak=$(cat "$work/peak-$small")
large_peak=$(cat "$work/peak-$large")
echo "peak memory, $((large / 1048576)) MiB against $((small / 1048576)) MiB:" \
    "$(awk -v a="$large_peak" -v b="$small_peak" 'BEGIN { printf "%.3f", a / b }') times" \
    "($((large_peak - small_peak)) KiB more for $(((large - small) / 1048576)) MiB more)"
