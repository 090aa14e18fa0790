# Fetches a source package from Debian's archive and unpacks it; source it
# after tools/env.sh. apt runs with a private sources list, state and cache
# under $CACHE/apt-source, so the system's apt configuration is never touched,
# and the mirror is the one the system already installs its packages from.
# Every file is pinned by SHA-256, and the unpacked tree carries Debian's
# patches (security fixes among them), applied by dpkg-source.

# Prints the Debian mirror that the system's own sources name.
debian_mirror() {
    local uri
    uri=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    if [ -z "$uri" ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror found in the system's apt sources" >&2; return 1; }
    echo "$uri"
}

# True when every FILE in DIR has its SHA256: pairs of FILE SHA256 follow DIR.
_debian_source_checked() {
    local dir=$1
    shift
    while [ $# -gt 0 ]; do
        [ -f "$dir/$1" ] && [ "$(sha256sum "$dir/$1" | cut -d' ' -f1)" = "$2" ] || return 1
        shift 2
    done
}

# debian_source_fetch SUITE PACKAGE VERSION FILE SHA256 [FILE SHA256]...
# Downloads source package PACKAGE=VERSION from SUITE into
# $CACHE/sources/PACKAGE_VERSION (once), checks each named file against its
# SHA-256 and prints the folder. Name at least the .dsc, the upstream tarball
# and Debian's tarball.
debian_source_fetch() {
    local suite=$1 package=$2 version=$3
    shift 3
    local pins=("$@")
    local target="$CACHE/sources/${package}_${version#*:}"
    if _debian_source_checked "$target" "$@"; then
        echo "$target"
        return 0
    fi
    local apt_dir="$CACHE/apt-source/$suite" mirror
    mirror=$(debian_mirror) || return 1
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$CACHE/sources"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
        >"$apt_dir/sources.list.new"
    mv -f "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    local options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
                   -o "Dir::State::lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                   -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root")
    local work
    work=$(mktemp -d "$CACHE/sources/.fetch-$package.XXXXXX")
    # apt refuses, rather than waits, when another apt holds the private
    # lists' lock: the set-up's two lanes and other set-ups take turns here.
    if ! (
        flock 9
        apt-get -qq "${options[@]}" update >"$work/.update.log" 2>&1 &&
            (cd "$work" && apt-get -qq "${options[@]}" source --download-only "$package=$version") \
                >"$work/.source.log" 2>&1
    ) 9>"$apt_dir/.turn"; then
        cat "$work"/.*.log >&2
        rm -rf "$work"
        echo "cannot fetch the source of $package $version from $suite" >&2
        return 1
    fi
    rm -f "$work"/.*.log
    local got
    while [ $# -gt 0 ]; do
        got=$(sha256sum "$work/$1" 2>/dev/null | cut -d' ' -f1)
        if [ "$got" != "$2" ]; then
            rm -rf "$work"
            echo "$1 has SHA-256 ${got:-<missing>}, expected $2" >&2
            return 1
        fi
        shift 2
    done
    chmod 0755 "$work"
    if ! mv -T "$work" "$target" 2>/dev/null; then
        # Another set-up fetched the same files first, or a damaged copy is in the way.
        rm -rf "$work"
        _debian_source_checked "$target" "${pins[@]}" || { echo "cannot move the source to $target" >&2; return 1; }
    fi
    echo "$target"
}

# debian_source_unpack FOLDER DSC DEST: unpacks the source package into DEST
# (which must not exist) with Debian's patches applied.
debian_source_unpack() {
    command -v dpkg-source >/dev/null || need_debs dpkg-dev
    local log
    log=$(dpkg-source --no-copy -x "$1/$2" "$3" 2>&1) || { echo "$log" >&2; return 1; }
}

# debian_source_get SUITE PACKAGE VERSION DEST FILE SHA256 [FILE SHA256]...
# Fetches the package as debian_source_fetch does and, when DEST is not
# empty, unpacks it there (the first FILE is the .dsc). Prints the cached folder.
debian_source_get() {
    local suite=$1 package=$2 version=$3 dest=$4
    shift 4
    local folder
    folder=$(debian_source_fetch "$suite" "$package" "$version" "$@") || return 1
    if [ -n "$dest" ]; then
        debian_source_unpack "$folder" "$1" "$dest" || return 1
    fi
    echo "$folder"
}
