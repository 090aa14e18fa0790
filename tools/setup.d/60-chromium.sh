#!/usr/bin/env bash
# Debian's Chromium, run headless by the end-to-end tests as the browser that
# finds the registered hosts and talks to them.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "Chromium for the end-to-end tests" chromium
