#!/usr/bin/env bash
# Installs and builds what the main job and the tests need. Idempotent: a
# second run with nothing changed only checks and returns.
#   setup.sh        every step (the test command)
#   setup.sh main   only the steps that the main job uses
# Each step in setup.d says whom it is for in its "# For:" line; each prints
# one line as it starts, saying whether its result was already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

profile=${1:-all}
case $profile in
    all|main) ;;
    *) echo "usage: setup.sh [main]" >&2; exit 2 ;;
esac
start=$SECONDS
for step in "$ROOT"/tools/setup.d/*.sh; do
    if [ "$profile" = main ] && ! grep -q '^# For: .*the main job' "$step"; then
        continue
    fi
    bash "$step"
done
echo "set-up done in $((SECONDS - start)) s"
