#!/usr/bin/env bash
# The download benchmark measures curl's command-line client as its baseline.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "curl's command-line client for the download benchmark" curl
