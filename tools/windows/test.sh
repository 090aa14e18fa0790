#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit tests as a Windows
# program, then the black-box tests of murmelo.exe with the real ffmpeg.exe,
# whisper-cli.exe and the English test model, on MURMELO_WINE_WORKERS pytest
# workers (four by default), each with a Wine prefix of its own. Each prefix
# lives in a temporary folder, removed at the end with its wineserver. The
# tests wait on Wine's own processes at times, which four workers fill: on
# two cores the black-box tests take about 220 s alone.
# With MURMELO_TEST_TIMES naming a file, each part's seconds are added to it.
#   tools/windows/test.sh [pytest arguments]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/wine.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"
workers=${MURMELO_WINE_WORKERS:-4}

note() {  # note WHAT SECONDS STATUS
    [ -n "${MURMELO_TEST_TIMES:-}" ] &&
        printf '%s\t%s\t%s\n' "$1" "$2" "$([ "$3" -eq 0 ] && echo ok || echo FAILED)" >>"$MURMELO_TEST_TIMES"
    return 0
}

start=$SECONDS
wine_start "$workers"
note "Wine prefixes ($workers)" $((SECONDS - start)) 0
status=0
echo "== Windows unit tests (Wine)"
start=$SECONDS part=0
wine "$WINDOWS_BUILD/host/host_unit_tests.exe" --gtest_brief=1 </dev/null || part=1
note "Windows unit tests (Wine)" $((SECONDS - start)) $part
[ $part -eq 0 ] || status=1
echo "== Windows black-box tests (Wine, $workers workers)"
start=$SECONDS part=0
# The workers find their prefixes in MURMELO_WINE_PREFIXES (tests/windows/conftest.py).
# A short base folder: each worker adds its name to it, and the tests'
# Windows paths must not grow for it.
basetemp=$(mktemp -d "${TMPDIR:-/tmp}/pt.XXXXXX")
trap 'rm -rf "$basetemp"; wine_stop' EXIT
MURMELO_WINDOWS_BUILD="$WINDOWS_BUILD" MURMELO_WINE=1 MURMELO_WINE_PREFIXES="$(IFS=:; echo "${WINE_PREFIXES[*]}")" \
    "$VENV/bin/python" -m pytest -q -p no:cacheprovider -n "$workers" --dist loadfile --basetemp "$basetemp" \
    "$ROOT/tests/windows" "$@" || part=1
note "Windows black-box tests (Wine)" $((SECONDS - start)) $part
[ $part -eq 0 ] || status=1
exit $status
