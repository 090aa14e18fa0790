#!/usr/bin/env bash
# The download benchmark measures curl's command-line client as its baseline.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
need_debs curl
