#!/usr/bin/env bash
# Sets up, builds and runs every test: the host's GoogleTest suites through
# ctest, again in the checking build (sanitizers) with a short fuzzing run,
# then the Python suites (end-to-end tests of the binaries, the assessor)
# through pytest, then the Windows build's tests under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
began=$SECONDS
bash "$ROOT/tools/setup.sh"
bash "$ROOT/tools/build.sh"

status=0
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)") || status=1

# The host's tests again in the checking build, where the hosts they start
# are checked too, then each fuzz target for a short while.
start=$SECONDS
checked="$ROOT/build-fuzz"
echo "== checking build (AddressSanitizer, UndefinedBehaviorSanitizer) and fuzzing"
if bash "$ROOT/tools/checked/build.sh" "$checked"; then
    (cd "$checked/host" && ./host_tests --gtest_brief=1) || status=1
    MURMELO_BUILD_FUZZ="$checked" bash "$ROOT/tools/checked/fuzz.sh" 15 || status=1
else
    status=1
fi
echo "checking build, its tests and fuzzing: $((SECONDS - start)) s"

suites=()
for dir in "$ROOT/tests" "$ROOT/assessor/tests"; do
    [ -n "$(find "$dir" -name 'test_*.py' 2>/dev/null | head -1)" ] && suites+=("$dir")
done
if [ ${#suites[@]} -gt 0 ]; then
    MURMELO_BUILD="$BUILD" MURMELO_REQUIRE_HOST=1 "$VENV/bin/python" -m pytest -q -p no:cacheprovider "${suites[@]}" || status=1
fi

start=$SECONDS
if bash "$ROOT/tools/windows/build.sh"; then
    bash "$ROOT/tools/windows/test.sh" || status=1
else
    status=1
fi
echo "Windows build and tests under Wine: $((SECONDS - start)) s"
took=$((SECONDS - began))
echo "test command done in $((took / 60)) min $((took % 60)) s"
exit $status
