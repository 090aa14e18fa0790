#!/usr/bin/env bash
# The Windows host's comparison under Wine against its converter and
# recogniser run directly under Wine (tools/bench/compare_wine.py), in a Wine
# prefix of its own.   tools/windows/bench-compare.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/wine.sh"
wine_start
/usr/bin/python3 "$ROOT/tools/bench/compare_wine.py" "$@"
