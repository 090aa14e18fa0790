#!/usr/bin/env bash
# Installs and builds what the main job and the tests need. Idempotent: a
# second run with nothing changed only checks and returns.
#   setup.sh        every step (the test command)
#   setup.sh main   only the steps that the main job uses
# Each step in setup.d says whom it is for in its "# For:" line; each prints
# one line as it starts, saying whether its result was already there.
#
# Steps with a "# Beside: the other steps" line need nothing that the steps
# after the first of them make, so they run one after another in a second
# lane: downloads and conversions, and builds that fill the core that the
# others leave idle while they fetch, configure and link. The lane starts
# when the first of them comes up in order; each one's output is kept and
# shown whole when it ends. A failing step of either lane fails the set-up,
# and the set-up waits for the lane before it ends.
# With MURMELO_SETUP_TIMES naming a file, each step's seconds are added to it
# as "step<TAB>seconds<TAB>lane" lines.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

profile=${1:-all}
case $profile in
    all|main) ;;
    *) echo "usage: setup.sh [main]" >&2; exit 2 ;;
esac

steps=() beside=()
declare -A is_beside=()
for step in "$ROOT"/tools/setup.d/*.sh; do
    if [ "$profile" = main ] && ! grep -q '^# For: .*the main job' "$step"; then
        continue
    fi
    steps+=("$step")
    if grep -q '^# Beside: the other steps' "$step"; then
        beside+=("$step")
        is_beside[$step]=1
    fi
done

timed() {  # timed LANE STEP: notes a step's seconds when asked to
    [ -n "${MURMELO_SETUP_TIMES:-}" ] && printf '%s\t%s\t%s\n' "$(basename "$2" .sh)" "$3" "$1" >>"$MURMELO_SETUP_TIMES"
    return 0
}

# The second lane: each step's output goes to its log, which is printed
# whole (one write) when the step ends, on standard error when it failed.
run_beside() {
    local step log status began
    for step in "$@"; do
        log="$lane_logs/$(basename "$step").log"
        began=$SECONDS
        if bash "$step" >"$log" 2>&1 </dev/null; then
            cat "$log"
            timed beside "$step" $((SECONDS - began))
        else
            status=$?
            { cat "$log"; echo "set-up step $(basename "$step") failed (exit status $status)"; } >&2
            return $status
        fi
    done
}

lane= lane_logs=
stop_lane() {
    # Only when the set-up ends early: the lane's own process group goes with it.
    [ -n "$lane" ] && kill -TERM -- "-$lane" 2>/dev/null
    [ -n "$lane_logs" ] && rm -rf "$lane_logs"
    return 0
}
trap stop_lane EXIT

start=$SECONDS
for step in "${steps[@]}"; do
    if [ -n "${is_beside[$step]:-}" ]; then
        if [ -z "$lane" ]; then
            lane_logs=$(mktemp -d "${TMPDIR:-/tmp}/murmelo-setup-lane.XXXXXX")
            names=$(for s in "${beside[@]}"; do basename "$s" .sh; done | paste -sd ' ')
            echo "in a second lane (each one's lines follow when it ends): $names"
            # Job control gives the lane a process group of its own.
            set -m
            run_beside "${beside[@]}" &
            lane=$!
            set +m
        fi
        continue
    fi
    began=$SECONDS
    bash "$step"
    timed main "$step" $((SECONDS - began))
done
if [ -n "$lane" ]; then
    waited=$SECONDS
    if ! wait "$lane"; then
        lane=
        exit 1
    fi
    lane=
    [ $((SECONDS - waited)) -gt 1 ] && echo "waited $((SECONDS - waited)) s for the second lane"
fi
echo "set-up done in $((SECONDS - start)) s"
