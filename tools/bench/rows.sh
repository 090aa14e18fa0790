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
"$BUILD/host/bench_rows" run "$work/difflib.txt"
