#!/usr/bin/env bash
# Sets up, builds and runs every test: the host's GoogleTest suites through
# ctest, again in the checking build (sanitizers) with a short fuzzing run,
# then the Python suites (end-to-end tests of the binaries, the assessor)
# through pytest, then the Windows build's tests under Wine. Ends with a
# table of where the time went: each set-up step, each build, each suite.
#
# The fuzzing runs on one core, so the Windows cross-build runs beside it;
# pytest runs the suites on two workers (MURMELO_TEST_WORKERS), and the
# tests under Wine on four (MURMELO_WINE_WORKERS), each worker with a Wine
# prefix of its own, beside pytest. On two cores with the cache full they
# take about 250 and 220 s alone, and beside each other both end within
# 465 s, with both cores busy throughout.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
began=$SECONDS
times=$(mktemp -d "${TMPDIR:-/tmp}/murmelo-times.XXXXXX")
trap 'rm -rf "$times"' EXIT
export MURMELO_TEST_WORKERS=${MURMELO_TEST_WORKERS:-2}

# timed WHAT COMMAND...: runs COMMAND and notes its seconds and how it ended
# for the table; returns its status.
timed() {
    local what=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    printf '%s\t%s\t%s\n' "$what" $((SECONDS - start)) "$([ $status -eq 0 ] && echo ok || echo FAILED)" >>"$times/table"
    return $status
}

MURMELO_SETUP_TIMES="$times/setup" timed "set-up (all steps)" bash "$ROOT/tools/setup.sh"
timed "Linux build" bash "$ROOT/tools/build.sh"

status=0
timed "ctest (host's tests)" bash -c 'cd "$1" && ctest --output-on-failure -j "$(nproc)"' ctest "$BUILD" || status=1

# The host's tests again in the checking build, where the hosts they start
# are checked too, then each fuzz target for a short while, with the
# Windows cross-build beside it.
checked="$ROOT/build-fuzz"
echo "== checking build (AddressSanitizer, UndefinedBehaviorSanitizer) and fuzzing"
fuzzing=
if timed "checking build" bash "$ROOT/tools/checked/build.sh" "$checked"; then
    timed "checking build's host tests" bash -c 'cd "$1/host" && ./host_tests --gtest_brief=1' checked "$checked" || status=1
    echo "fuzzing beside the Windows build (its lines follow when it ends)"
    timed "fuzzing (beside the Windows build)" env MURMELO_BUILD_FUZZ="$checked" MURMELO_FUZZ_JOBS=2 \
        bash "$ROOT/tools/checked/fuzz.sh" 15 >"$times/fuzz.log" 2>&1 &
    fuzzing=$!
else
    status=1
fi
echo "== Windows build"
windows_built=0
timed "Windows build" bash "$ROOT/tools/windows/build.sh" && windows_built=1
if [ -n "$fuzzing" ]; then
    wait "$fuzzing" || status=1
    cat "$times/fuzz.log"
fi
[ $windows_built = 1 ] || status=1

wine_tests=
if [ $windows_built = 1 ]; then
    echo "== Windows tests under Wine, beside the Python suites (their lines follow when they end)"
    MURMELO_TEST_TIMES="$times/table" bash "$ROOT/tools/windows/test.sh" >"$times/wine.log" 2>&1 &
    wine_tests=$!
fi

suites=()
for dir in "$ROOT/tests" "$ROOT/assessor/tests"; do
    [ -n "$(find "$dir" -name 'test_*.py' 2>/dev/null | head -1)" ] && suites+=("$dir")
done
if [ ${#suites[@]} -gt 0 ]; then
    echo "== Python suites ($MURMELO_TEST_WORKERS workers)"
    # A short base folder: each worker adds its name to it, and Chromium's
    # singleton socket in a test's folder must stay within a socket path's
    # 108 bytes.
    basetemp=$(mktemp -d "${TMPDIR:-/tmp}/pt.XXXXXX")
    timed "pytest (tests, assessor/tests)" env MURMELO_BUILD="$BUILD" MURMELO_REQUIRE_HOST=1 \
        "$VENV/bin/python" -m pytest -q -p no:cacheprovider -n "$MURMELO_TEST_WORKERS" --dist loadfile \
        --basetemp "$basetemp" "${suites[@]}" || status=1
    rm -rf "$basetemp"
fi

if [ -n "$wine_tests" ]; then
    waited=$SECONDS
    wait "$wine_tests" || status=1
    echo "== Windows tests under Wine (waited $((SECONDS - waited)) s for them after the Python suites)"
    cat "$times/wine.log"
fi

took=$((SECONDS - began))
echo
echo "where the time went (seconds; the set-up's second lane, the fuzzing and the tests under Wine overlap the rest):"
if [ -f "$times/setup" ]; then
    while IFS=$'\t' read -r step seconds lane; do
        printf '  %6s  set-up %s%s\n' "$seconds" "$step" "$([ "$lane" = beside ] && echo ' (second lane)')"
    done <"$times/setup"
fi
while IFS=$'\t' read -r what seconds how; do
    printf '  %6s  %s%s\n' "$seconds" "$what" "$([ "$how" = ok ] || echo " ($how)")"
done <"$times/table"
printf '  %6s  %s\n' "$took" "in all"
echo "test command done in $((took / 60)) min $((took % 60)) s"
exit $status
