#!/usr/bin/env bash
# Benchmark of one assessment of a real spoken word through phonetta, with the real phone model,
# against the floor of its interpreter's imports and model load plus the decoding; with --quality
# (and its options after it), the agreement of the scores with expert raters on learner speech.
# Two files: this one runs the set-up steps it needs, then pronunciation.py (or quality.py) measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"
for step in 20-python 30-assessor 47-phone-model; do
    bash "$ROOT/tools/setup.d/$step.sh" >/dev/null
done
if [ "${1:-}" = --quality ]; then
    shift
    bash "$ROOT/tools/pronunciation/native-words.sh" >/dev/null
    exec "$VENV/bin/python" "$ROOT/tools/bench/quality.py" "$@"
fi
exec "$VENV/bin/python" "$ROOT/tools/bench/pronunciation.py"
