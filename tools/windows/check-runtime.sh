#!/usr/bin/env bash
# Checks the Windows test inputs of the cache together under Wine, as setup
# mode uses them: in a fresh prefix, tar.exe in windows/system32 unpacks the
# runtime archive into a folder whose name has a blank and a non-ASCII letter,
# the unpacked python.exe installs the test requirement list with pip from a
# loopback index, hashes required, and numpy, ONNX Runtime and protobuf's
# compiled module (which needs python3.dll) load.
# Usage: check-runtime.sh (after tools/windows/build-inputs.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/windows/runtime-paths.sh"
source "$ROOT/tools/windows/wine.sh"

for input in "$WIN_RUNTIME_ARCHIVE" "$WIN_TAR_EXE" "$WIN_WHEELHOUSE/index.html"; do
    [ -f "$input" ] || { echo "missing $input: run tools/windows/build-inputs.sh first" >&2; exit 1; }
done

wine_start
# A Windows python.exe ends at once when a standard handle is a Linux regular
# file, so every Windows program runs with /dev/null as input and a pipe as
# output; and with a clean environment, so no PIP_* or PYTHON* setting leaks in.
windows() {
    env -i "HOME=$HOME" PATH=/usr/bin:/bin "WINEPREFIX=$WINEPREFIX" WINEDEBUG=-all LANG=C.UTF-8 \
        "WINEDLLOVERRIDES=$WINEDLLOVERRIDES" wine "$@" </dev/null 2>&1 | cat
}

cp "$WIN_TAR_EXE" "$WINEPREFIX/drive_c/windows/system32/tar.exe"
folder='C:\users\Public\Mürmelo runtime'
unix_folder="$WINEPREFIX/drive_c/users/Public/Mürmelo runtime"
mkdir -p "$unix_folder"
cp "$WIN_RUNTIME_ARCHIVE" "$unix_folder/python.tar.gz"
cp "$WIN_TEST_REQUIREMENTS" "$unix_folder/ipa-requirements.txt"

start=$SECONDS
windows tar.exe -x -z -f "$folder\\python.tar.gz" -C "$folder"
[ -f "$unix_folder/python/python.exe" ] || { echo "tar.exe left no python\\python.exe" >&2; exit 1; }
echo "unpacked in $((SECONDS - start)) s"
# A cut archive must fail, not leave a half runtime that looks complete.
head -c 4000000 "$WIN_RUNTIME_ARCHIVE" >"$unix_folder/cut.tar.gz"
mkdir "$unix_folder/cut"
if windows tar.exe -x -z -f "$folder\\cut.tar.gz" -C "$folder\\cut" >/dev/null; then
    echo "tar.exe unpacked a cut archive without an error" >&2
    exit 1
fi

coproc MIRROR { exec python3 "$ROOT/tests/fixtures/mirror.py" --tree "/simple=$WIN_WHEELHOUSE" --exit-on-eof; }
read -r port <&"${MIRROR[0]}"
start=$SECONDS
windows "$folder\\python\\python.exe" -I -m pip install --isolated --disable-pip-version-check --no-user \
    --no-cache-dir --only-binary=:all: --require-hashes --index-url "http://127.0.0.1:$port/simple" \
    -r "$folder\\ipa-requirements.txt"
echo "installed in $((SECONDS - start)) s"

start=$SECONDS
result=$(windows "$folder\\python\\python.exe" -I -c \
    'import numpy, onnxruntime; import google.protobuf.internal.api_implementation as a; print(numpy.__version__, onnxruntime.__version__, a.Type())')
echo "$result"
echo "imported in $((SECONDS - start)) s"
# ONNX Runtime's "Failed to create DXGI factory." on standard error is harmless.
echo "$result" | tr -d '\r' | grep -qx '2.1.3 1.32.0 upb' || { echo "unexpected import result" >&2; exit 1; }
echo "the Windows test runtime works"
