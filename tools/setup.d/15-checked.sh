#!/usr/bin/env bash
# clang with its sanitizer and libFuzzer runtimes, for the checking build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs clang-16 libclang-rt-16-dev
