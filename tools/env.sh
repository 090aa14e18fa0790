# Shared settings for the project's scripts; source it, do not run it.
# Heavy inputs (the recogniser builds, the test model, wheels, the test
# environment) live in a cache outside the work tree, keyed by version and
# checksum, so that a fresh clone on the same machine reuses them.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${MURMELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/murmelo-build}
BUILD=${MURMELO_BUILD:-$ROOT/build}
mkdir -p "$CACHE"

# Installs the Debian packages that are not installed yet.
need_debs() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ ! -f "$CACHE/.apt-updated" ] || [ -n "$(find "$CACHE/.apt-updated" -mmin +720)" ]; then
        apt-get update -qq && touch "$CACHE/.apt-updated"
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
}

# Prints the first 16 hex digits of the SHA-256 of the given files.
content_key() {
    cat "$@" | sha256sum | cut -c1-16
}

# The Python environment for the tests: the system CPython with the pinned
# packages of tools/requirements-test.txt.
VENV="$CACHE/venv-$(content_key "$ROOT/tools/requirements-test.txt" 2>/dev/null || echo none)"
