#!/usr/bin/env bash
# A virtual display with zenity and xdotool, so that the installer's message
# boxes are shown, read and closed by the tests as a user would.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
echo "virtual display, zenity, xdotool"
need_debs xvfb zenity xdotool
