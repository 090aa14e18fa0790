#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit tests as a Windows
# program, then the black-box tests of murmelo.exe with the real ffmpeg.exe,
# whisper-cli.exe and the English test model. Each run has a Wine prefix of
# its own in a temporary folder, removed at the end with its wineserver.
#   tools/windows/test.sh [pytest arguments]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/wine.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"

wine_start
status=0
echo "== Windows unit tests (Wine)"
wine "$WINDOWS_BUILD/host/host_unit_tests.exe" --gtest_brief=1 </dev/null || status=1
echo "== Windows black-box tests (Wine)"
MURMELO_WINDOWS_BUILD="$WINDOWS_BUILD" MURMELO_WINE=1 "$VENV/bin/python" -m pytest -q -p no:cacheprovider \
    "$ROOT/tests/windows" "$@" || status=1
exit $status
