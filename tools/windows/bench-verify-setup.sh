#!/usr/bin/env bash
# The Windows host's "--verify-setup" under Wine with everything in place,
# against sha256sum of both models plus the assessor's self-check under Wine
# (tools/bench/verify_setup_wine.py), in a Wine prefix of its own.
#   tools/windows/bench-verify-setup.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/wine.sh"
source "$ROOT/tools/whisper/paths.sh"
source "$ROOT/tools/windows/paths.sh"
wine_start
MURMELO_WINDOWS_BUILD="$WINDOWS_BUILD" /usr/bin/python3 "$ROOT/tools/bench/verify_setup_wine.py" "$@"
