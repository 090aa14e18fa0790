#!/usr/bin/env bash
# The other recogniser build, which this processor does not run (the tests
# and the installer's payload carry both), and the folder that holds both
# with the sample recording and the licence (WHISPER_DIR), linked from the
# builds' own folders.
# For: the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
source "$ROOT/tools/whisper/paths.sh"
bash "$ROOT/tools/whisper/variant.sh" "$WHISPER_OTHER"
# Step 40 built the one that this processor runs.
bash "$ROOT/tools/whisper/variant.sh" "$WHISPER_NATIVE" >/dev/null
bash "$ROOT/tools/whisper/both.sh"
