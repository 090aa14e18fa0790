#!/usr/bin/env bash
# A virtual display with zenity, xdotool and xwd, so that the installer's
# message boxes are shown, read, photographed and closed by the tests as a
# user would.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
debs "a virtual display, zenity, xdotool and xwd for the installer's tests" xvfb zenity xdotool x11-apps
