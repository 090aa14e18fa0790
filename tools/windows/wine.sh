# Wine for one run of Windows programs; source it after tools/env.sh, then
# call wine_start [COUNT]. Each prefix lives in a private temporary folder
# and goes, with its wineserver, when the calling script exits. With a COUNT
# above one, as many prefixes are made side by side, for test workers that
# run at once (WINE_PREFIXES lists them); WINEPREFIX is the first.

wine_start() {
    local count=${1:-1} i start=$SECONDS
    WINE_RUN=$(mktemp -d "${TMPDIR:-/tmp}/murmelo-wine.XXXXXX")
    export WINEDEBUG=-all
    # UTF-8 on the Unix side, or names beyond ASCII arrive garbled. No Mono,
    # Gecko or debugger: nothing to fetch, and a crash keeps its exit code.
    export LANG=C.UTF-8
    export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winedbg.exe=d"
    trap wine_stop EXIT
    WINE_PREFIXES=("$WINE_RUN/prefix")
    for ((i = 2; i <= count; i++)); do
        WINE_PREFIXES+=("$WINE_RUN/prefix-$i")
    done
    local prefix
    for prefix in "${WINE_PREFIXES[@]}"; do
        wine_prefix "$prefix" &
    done
    wait
    export WINEPREFIX="${WINE_PREFIXES[0]}"
    echo "Wine prefix${WINE_PREFIXES[1]:+es} made in $((SECONDS - start)) s: ${WINE_PREFIXES[*]}"
}

# wine_prefix FOLDER: makes a prefix there with its own persistent server.
wine_prefix() {
    export WINEPREFIX=$1
    # The server inherits the streams of whoever starts it, so it is started
    # with all of them on /dev/null; later callers can capture output freely.
    mkdir -m 0700 "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
    local prefix
    for prefix in "${WINE_PREFIXES[@]}"; do
        WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
    done
    rm -rf "$WINE_RUN"
}
