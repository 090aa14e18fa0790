#!/usr/bin/env bash
# Times the difference rows on the longest passage and on hard inputs, with
# Python's difflib on the same keys, measured in the same run, as the baseline.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"

cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target bench_rows >/dev/null
python=$VENV/bin/python
[ -x "$python" ] || python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/host/bench_rows" cases >"$work/cases.txt"
"$python" "$ROOT/host/bench/rows_difflib.py" <"$work/cases.txt" >"$work/difflib.txt"
"$BUILD/host/bench_rows" run "$work/difflib.txt" | tee "$work/rows.txt"
# The summary's row: the 1,600-word passage, the first case.
read -r ours difflib < <(awk '/^passage/ { for (i = 1; i <= NF; i++) if ($i == "us") { t[++n] = $(i - 1) } print t[1], t[2]; exit }' \
    "$work/rows.txt")
/usr/bin/python3 "$ROOT/tools/bench/timing.py" row "difference rows, 1,600-word passage" "$ours us" \
    "$difflib us difflib" "$(awk -v a="$ours" -v b="$difflib" 'BEGIN { print a / b }')" -
