#!/usr/bin/env bash
# clang with its sanitizer and libFuzzer runtimes, for the checking build,
# and ccache, which keeps that build's objects in the cache between runs.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "clang 16 and ccache for the checking build" clang-16 libclang-rt-16-dev ccache
