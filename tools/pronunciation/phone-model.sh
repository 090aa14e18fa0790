# Where the real phone recogniser of the tests lives, and what it is pinned to. Source it after
# tools/env.sh; it only sets variables.
#
# The recogniser is the CTC phone model that the PyPI wheel hama carries (Apache-2.0), written as
# an ONNX model with the assessor's interface by tools/pronunciation/hama_to_onnx.py. The key of the
# cache folder covers the wheel, the converter and the assessor's vocabulary, so a change of any of
# them converts again and the pinned checksum is checked against what the converter now writes.

PHONE_MODEL_WHEEL=hama==1.7.0
PHONE_MODEL_WHEEL_FILE=hama-1.7.0-py3-none-any.whl
PHONE_MODEL_WHEEL_SHA256=be48d6379d288fc588ff9a5f609462b2fb81287dd84afaa2dfb1d283cb280c4d
PHONE_MODEL_SHA256=6a1e5c0fbafac1f1959fca367c7f5d80f778a73a57c5365018e1d95d68351ab5
PHONE_MODEL_SIZE=5101054
PHONE_MODEL_SCORER="$ROOT/tools/pronunciation/scorer.json"
PHONE_MODEL_KEY=${PHONE_MODEL_WHEEL_SHA256:0:12}-${PHONE_MODEL_SHA256:0:12}-$(content_key \
    "$ROOT/tools/pronunciation/hama_to_onnx.py" "$ROOT/assessor/vocab.json" "$PHONE_MODEL_SCORER" | cut -c1-8)
PHONE_MODEL_DIR="$CACHE/phone-model-$PHONE_MODEL_KEY"
PHONE_MODEL="$PHONE_MODEL_DIR/hama-phones.onnx"
# The unpacked wheel: on the module path it gives the package's own engine, the reference that the
# conversion is tested against.
PHONE_MODEL_ENGINE="$PHONE_MODEL_DIR/wheel"
