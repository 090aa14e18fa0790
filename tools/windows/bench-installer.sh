#!/usr/bin/env bash
# The Windows installer's unpacking under Wine against the cross-built
# tar.exe on the same bytes, and its size against its parts
# (tools/bench/installer_wine.py), in a Wine prefix of its own.
#   tools/windows/bench-installer.sh [rounds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"
source "$ROOT/tools/windows/runtime-paths.sh"
source "$ROOT/tools/windows/wine.sh"
wine_start
/usr/bin/python3 "$ROOT/tools/bench/installer_wine.py" "$WINDOWS_BUILD" "$WIN_LIBARCHIVE_DIR/bin/tar.exe" "$@"
