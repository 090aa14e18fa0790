#!/usr/bin/env bash
# Makes the runtime archive of the Windows tests once, into the cache
# (tools/windows/runtime-paths.sh): downloads the pinned Windows CPython jar
# with Maven (into a private local repository in the cache), builds the
# python3.dll that forwards the stable ABI to python311.dll, repacks both into
# the runtime's layout and checks the result against its pins.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/runtime-paths.sh"

if [ -f "$WIN_RUNTIME_ARCHIVE" ]; then
    echo "Windows test runtime: $WIN_RUNTIME_ARCHIVE"
    exit 0
fi
echo "making the Windows test runtime (once)"
command -v mvn >/dev/null || need_debs maven
work=$(mktemp -d "$CACHE/.win64-python.XXXXXX")
trap 'rm -rf "$work"' EXIT

jar="$work/jar/$WIN_PYTHON_JAR"
mvn -B -q dependency:copy "-Dartifact=$WIN_PYTHON_ARTIFACT" "-DoutputDirectory=$work/jar" \
    "-Dmaven.repo.local=$CACHE/maven-repo" >"$work/maven.log" 2>&1 || { tail -n 30 "$work/maven.log" >&2; exit 1; }
if [ "$(sha256sum "$jar" | cut -d' ' -f1)" != "$WIN_PYTHON_JAR_SHA256" ] ||
   [ "$(stat -c %s "$jar")" != "$WIN_PYTHON_JAR_SIZE" ]; then
    echo "$WIN_PYTHON_JAR does not have its pinned SHA-256 and size" >&2
    exit 1
fi

python3 "$ROOT/tools/windows/repack_python.py" exports "$jar" "$work/python3.def"
mkdir "$work/forwarder"
# A fixed image base and no time stamp keep the DLL the same on every build.
x86_64-w64-mingw32-gcc-posix -O2 -shared -nostdlib -s -o "$work/forwarder/python3.dll" \
    "$ROOT/tools/windows/python3-forwarder.c" "$work/python3.def" \
    -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base
mkdir "$work/out"
python3 "$ROOT/tools/windows/repack_python.py" pack "$jar" "$work/forwarder/python3.dll" \
    "$work/out/$(basename "$WIN_RUNTIME_ARCHIVE")"
place_checked "$work/out/$(basename "$WIN_RUNTIME_ARCHIVE")" "$WIN_RUNTIME_ARCHIVE_SHA256" \
    "$WIN_RUNTIME_ARCHIVE_SIZE" "$WIN_RUNTIME_ARCHIVE"
echo "Windows test runtime: $WIN_RUNTIME_ARCHIVE"
