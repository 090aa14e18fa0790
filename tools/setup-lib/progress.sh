# Shows that a long set-up step is moving without showing all it prints;
# sourced by tools/env.sh.
#
# progress WHAT LOG [SHOW]: reads a command's output on standard input, keeps
# all of it in LOG and prints, indented:
#   - the text of each "stage: TEXT" line (a build script naming what it
#     starts on);
#   - each line that matches the extended regular expression SHOW;
#   - "WHAT: N% (S s)" each time the percentage moves on by 10 points, taken
#     from ninja's "[done/total]", apt's status lines or "N% ..." lines;
#   - a line with the time so far after 10 seconds without one, so that the
#     output never stands still for long.
progress() {
    local what=$1 log=$2 show=${3:-}
    local line= pending= percent= kind= shown=-100 start=$SECONDS said=$SECONDS status
    : >"$log"
    while :; do
        IFS= read -r -t 2 line
        status=$?
        if [ $status -gt 128 ]; then
            # Timed out: keep the part of a line read so far for the next read.
            pending+=$line
        else
            if [ $status -ne 0 ] && [ -z "$pending$line" ]; then break; fi
            line=$pending$line
            pending=
            printf '%s\n' "$line" >>"$log"
            if [[ $line == "stage: "* ]]; then
                echo "  ${line#stage: }"
                shown=-100 percent= said=$SECONDS
            elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
                percent=$((BASH_REMATCH[1] * 100 / (BASH_REMATCH[2] > 0 ? BASH_REMATCH[2] : 1)))
            elif [[ $line =~ ^(dl|pm)status:.*:([0-9]+)(\.[0-9]*)?:[^:]*$ ]]; then
                # apt: downloading, then installing, each from 0 to 100.
                if [ "${BASH_REMATCH[1]}" != "$kind" ]; then
                    kind=${BASH_REMATCH[1]} shown=-100
                    if [ "$kind" = pm ]; then echo "  installing"; fi
                fi
                percent=${BASH_REMATCH[2]}
            elif [[ $line =~ ^([0-9]{1,3})% ]]; then
                percent=${BASH_REMATCH[1]}
            elif [ -n "$show" ] && [[ $line =~ $show ]]; then
                echo "  $line"
                said=$SECONDS
            fi
            if [ $status -ne 0 ]; then break; fi
        fi
        if [ -n "$percent" ] && [ "$percent" -ge $((shown + 10)) ]; then
            echo "  $what: $percent% ($((SECONDS - start)) s)"
            shown=$percent said=$SECONDS
        elif [ $((SECONDS - said)) -ge 10 ]; then
            echo "  $what: ${percent:+$percent%, }still working ($((SECONDS - start)) s)"
            said=$SECONDS
        fi
    done
}

# run_with_progress WHAT [--show REGEX] COMMAND...: runs COMMAND with its
# output going through progress; when it fails, shows the last lines of its
# output on standard error and returns its status. COMMAND is a program or a
# script, not a shell function: a function run here would not stop at its
# first failing command even under "set -e".
run_with_progress() {
    local what=$1 show=
    shift
    if [ "${1:-}" = --show ]; then
        show=$2
        shift 2
    fi
    local log status
    log=$(mktemp "${TMPDIR:-/tmp}/murmelo-setup.XXXXXX")
    if "$@" 2>&1 | progress "$what" "$log" "$show"; then
        status=0
    else
        status=${PIPESTATUS[0]}
        tail -n 40 "$log" >&2
        echo "$what failed (exit status $status)" >&2
    fi
    rm -f "$log"
    return "$status"
}
