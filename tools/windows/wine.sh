# Wine for one run of Windows programs; source it after tools/env.sh, then
# call wine_start. The prefix lives in a private temporary folder and goes,
# with its wineserver, when the calling script exits.

wine_start() {
    WINE_RUN=$(mktemp -d "${TMPDIR:-/tmp}/murmelo-wine.XXXXXX")
    export WINEPREFIX="$WINE_RUN/prefix"
    export WINEDEBUG=-all
    # UTF-8 on the Unix side, or names beyond ASCII arrive garbled. No Mono,
    # Gecko or debugger: nothing to fetch, and a crash keeps its exit code.
    export LANG=C.UTF-8
    export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winedbg.exe=d"
    trap wine_stop EXIT
    # The server inherits the streams of whoever starts it, so it is started
    # with all of them on /dev/null; later callers can capture output freely.
    mkdir -m 0700 "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    local start=$SECONDS
    wineboot -i </dev/null >/dev/null 2>&1 || true
    echo "Wine prefix made in $((SECONDS - start)) s: $WINEPREFIX"
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINE_RUN"
}
