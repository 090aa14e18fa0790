#!/usr/bin/env bash
# Compilers, libraries and the programs that the host and the tests run.
# For: the main job and the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "the Linux toolchain, libraries and programs (Debian packages)" build-essential cmake ninja-build pkg-config git \
    libgtest-dev libgmock-dev \
    libcurl4-openssl-dev libssl-dev libarchive-dev libutf8proc-dev rapidjson-dev \
    ffmpeg espeak-ng python3 python3-venv time strace ccache curl pocketsphinx-testdata
