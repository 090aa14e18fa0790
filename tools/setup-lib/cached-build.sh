# Builds a heavy input once into the cache; source it after tools/env.sh.
#
# cached_build DIR WHAT COMMAND...: unless DIR is complete, runs COMMAND with a
# private staging folder beside DIR as its last argument, then renames the
# staging folder to DIR, so an interrupted build never looks finished and two
# set-ups building the same thing at once both end with a complete DIR.
# It prints one line as it starts, which says whether the cache had DIR, and
# while COMMAND runs the lines of run_with_progress.
cached_build() {
    local dir=$1 what=$2
    shift 2
    if [ -f "$dir/.complete" ]; then
        echo "$what: in the cache ($dir)"
        return 0
    fi
    echo "building $what …"
    local staging start=$SECONDS
    staging=$(mktemp -d "$(dirname "$dir")/.$(basename "$dir").XXXXXX")
    # The progress lines name it without the parenthesis.
    if ! run_with_progress "${what%% (*}" "$@" "$staging"; then
        rm -rf "$staging"
        return 1
    fi
    chmod 0755 "$staging"
    touch "$staging/.complete"
    if ! mv -T "$staging" "$dir" 2>/dev/null; then
        rm -rf "$staging"
        # Another set-up finished the same build first; its result is as good.
        [ -f "$dir/.complete" ] || { echo "cannot move the build to $dir" >&2; return 1; }
    fi
    echo "  built in $((SECONDS - start)) s: $dir"
}
