#!/usr/bin/env bash
# Installs and builds everything the main job and the tests need. Idempotent:
# a second run with nothing changed only checks and returns.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

for step in "$ROOT"/tools/setup.d/*.sh; do
    echo "== $(basename "$step")"
    bash "$step"
done
