# Shared settings for the project's scripts; source it, do not run it.
# Heavy inputs (the recogniser builds, the test model, wheels, the test
# environment) live in a cache outside the work tree, keyed by version and
# checksum, so that a fresh clone on the same machine reuses them.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${MURMELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/murmelo-build}
BUILD=${MURMELO_BUILD:-$ROOT/build}
mkdir -p "$CACHE"

source "$ROOT/tools/setup-lib/progress.sh"

# Prints which of the named Debian packages are not installed yet.
missing_debs() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
    done
}

# Installs the Debian packages that are not installed yet, quietly: one line
# naming them, then apt's progress; apt's own output is shown only when it fails.
need_debs() {
    [ -z "$(missing_debs "$@")" ] && return 0
    # The set-up's two lanes take turns with apt: one waits for the other's
    # install, then asks again what is missing.
    (
        flock 9
        mapfile -t missing < <(missing_debs "$@")
        [ ${#missing[@]} -eq 0 ] && exit 0
        echo "  installing Debian packages: ${missing[*]}"
        if [ ! -f "$CACHE/.apt-updated" ] || [ -n "$(find "$CACHE/.apt-updated" -mmin +720)" ]; then
            run_with_progress "package lists" apt-get -o APT::Status-Fd=1 -qq update 9>&- && touch "$CACHE/.apt-updated"
        fi
        # Other set-ups on the machine may hold dpkg's lock for a while. Without
        # apt-utils debconf would note on every install that it delays configuring.
        # A service that a package starts must not inherit the turn (9>&-).
        run_with_progress "Debian packages" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes \
            apt-get -o DPkg::Lock::Timeout=600 -o APT::Status-Fd=1 install -y -qq --no-install-recommends "${missing[@]}" 9>&-
    ) 9>"$CACHE/.debs.lock"
}

# The one line of a set-up step that installs Debian packages, then the
# install. Usage: debs WHAT PACKAGE...
debs() {
    local what=$1
    shift
    if [ -z "$(missing_debs "$@")" ]; then
        echo "$what: installed"
    else
        echo "installing $what …"
        need_debs "$@"
    fi
}

# Puts a made file in place in the cache: checks it against its pinned SHA-256
# and size, then renames the private folder that holds it to the destination
# file's folder. A set-up that put the same file there first wins.
# Usage: place_checked MADE_FILE SHA256 SIZE DESTINATION_FILE
place_checked() {
    local made=$1 sha=$2 size=$3 destination=$4
    local got_sha got_size folder
    got_sha=$(sha256sum "$made" | cut -d' ' -f1)
    got_size=$(stat -c %s "$made")
    if [ "$got_sha" != "$sha" ] || [ "$got_size" != "$size" ]; then
        echo "$(basename "$made") has SHA-256 $got_sha and $got_size bytes, expected $sha and $size" >&2
        return 1
    fi
    chmod 0755 "$(dirname "$made")"
    folder=$(dirname "$destination")
    if ! mv -T "$(dirname "$made")" "$folder" 2>/dev/null; then
        [ -f "$destination" ] || { echo "cannot move $(basename "$made") to $folder" >&2; return 1; }
    fi
}

# Makes sure that the cache's downloads folder holds the file at URL with the
# pinned SHA-256 and size, downloading it when it does not; prints its path.
# Usage: pinned_download URL FILE_NAME SHA256 SIZE
pinned_download() {
    local file="$CACHE/downloads/${3:0:16}-$2" fetch
    mkdir -p "$CACHE/downloads"
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$4" ]; then
        echo "  downloading $2 ($(($4 / 1000000)) MB) …" >&2
        fetch=$(mktemp -d "$CACHE/downloads/.fetch.XXXXXX")
        if ! curl -fsSL --retry 3 -o "$fetch/$2" "$1"; then
            rm -rf "$fetch"
            echo "cannot download $1" >&2
            return 1
        fi
        if [ "$(sha256sum "$fetch/$2" | cut -d' ' -f1)" != "$3" ] || [ "$(stat -c %s "$fetch/$2")" != "$4" ]; then
            rm -rf "$fetch"
            echo "$1 is not the pinned file (SHA-256 $3, $4 bytes)" >&2
            return 1
        fi
        mv -f "$fetch/$2" "$file"
        rm -rf "$fetch"
    fi
    echo "$file"
}

# ccache_launcher NAME BASE SIZE: compiles through ccache with its objects in
# the cache's folder ccache-NAME, paths under BASE made relative so that a
# fresh clone or a private work folder hits the same objects; sets
# CCACHE_LAUNCHER to the CMake options that use it.
ccache_launcher() {
    export CCACHE_DIR="$CACHE/ccache-$1" CCACHE_BASEDIR="$2" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=$3
    CCACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# Prints the first 16 hex digits of the SHA-256 of the given files.
content_key() {
    cat "$@" | sha256sum | cut -c1-16
}

# The Python environment for the tests: the system CPython with the pinned
# packages of tools/setup-lib/requirements-test.txt.
VENV="$CACHE/venv-$(content_key "$ROOT/tools/setup-lib/requirements-test.txt" 2>/dev/null || echo none)"

# Makes sure that the cache's wheels folder holds a wheel with the pinned
# SHA-256, downloading it with pip when it does not; prints its path.
# Usage: pinned_wheel REQUIREMENT FILE_NAME SHA256
pinned_wheel() {
    local wheel="$CACHE/wheels/$2" fetch
    mkdir -p "$CACHE/wheels"
    if [ ! -f "$wheel" ] || [ "$(sha256sum "$wheel" | cut -d' ' -f1)" != "$3" ]; then
        fetch=$(mktemp -d "$CACHE/wheels/.fetch.XXXXXX")
        echo "$1 --hash=sha256:$3" >"$fetch/requirements.txt"
        "$VENV/bin/pip" download -q --disable-pip-version-check --no-deps --only-binary :all: \
            --require-hashes -r "$fetch/requirements.txt" -d "$fetch/download" >&2 &&
            mv -f "$fetch/download/$2" "$wheel"
        local status=$?
        rm -rf "$fetch"
        [ $status -eq 0 ] || return $status
    fi
    echo "$wheel"
}
