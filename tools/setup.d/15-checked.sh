#!/usr/bin/env bash
# clang with its sanitizer and libFuzzer runtimes, for the checking build,
# and ccache, which keeps that build's objects in the cache between runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
echo "clang 16 and ccache for the checking build"
need_debs clang-16 libclang-rt-16-dev ccache
