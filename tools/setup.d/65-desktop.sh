#!/usr/bin/env bash
# A virtual display with zenity, xdotool and xwd, so that the installer's
# message boxes are shown, read, photographed and closed by the tests as a
# user would.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
echo "virtual display, zenity, xdotool, xwd"
need_debs xvfb zenity xdotool x11-apps
