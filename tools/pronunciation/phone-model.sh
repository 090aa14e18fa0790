# Where the real phone recogniser of the tests lives, and what it is pinned to. Source it after
# tools/env.sh; it only sets variables.
#
# The recogniser is the CTC phone model that the PyPI wheel hama carries (Apache-2.0), written as
# an ONNX model with the assessor's interface by tools/pronunciation/hama_to_onnx.py, together with
# the first layers of the speech encoder wav2vec2-base-960h (Apache-2.0), whose weights come from
# its model repository on Hugging Face at a pinned revision (tools/pronunciation/speech_encoder.py).
# The key of the cache folder covers the wheel, the encoder's weights, the converters and the
# assessor's vocabulary, so a change of any of them converts again and the pinned checksum is
# checked against what the converters now write.

PHONE_MODEL_WHEEL=hama==1.7.0
PHONE_MODEL_WHEEL_FILE=hama-1.7.0-py3-none-any.whl
PHONE_MODEL_WHEEL_SHA256=be48d6379d288fc588ff9a5f609462b2fb81287dd84afaa2dfb1d283cb280c4d
ENCODER_REPOSITORY=https://huggingface.co/facebook/wav2vec2-base-960h
ENCODER_REVISION=22aad52d435eb6dbaf354bdad9b0da84ce7d6156
ENCODER_FILE=model.safetensors
ENCODER_SHA256=8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a
ENCODER_SIZE=377607901
ENCODER_URL="$ENCODER_REPOSITORY/resolve/$ENCODER_REVISION/$ENCODER_FILE"
ENCODER_NAME=wav2vec2-base-960h-$ENCODER_FILE
# Where pinned_download keeps it.
ENCODER_DOWNLOAD="$CACHE/downloads/${ENCODER_SHA256:0:16}-$ENCODER_NAME"
PHONE_MODEL_SHA256=a577d25f70e75506c80f38c1a94e9803dc1c521f10f872e41182b61d8789433b
PHONE_MODEL_SIZE=58628645
PHONE_MODEL_SCORER="$ROOT/tools/pronunciation/scorer.json"
PHONE_MODEL_KEY=${PHONE_MODEL_WHEEL_SHA256:0:12}-${ENCODER_SHA256:0:8}-${PHONE_MODEL_SHA256:0:12}-$(content_key \
    "$ROOT/tools/pronunciation/hama_to_onnx.py" "$ROOT/tools/pronunciation/speech_encoder.py" \
    "$ROOT/assessor/vocab.json" "$PHONE_MODEL_SCORER" | cut -c1-8)
PHONE_MODEL_DIR="$CACHE/phone-model-$PHONE_MODEL_KEY"
PHONE_MODEL="$PHONE_MODEL_DIR/hama-phones.onnx"
# The unpacked wheel: on the module path it gives the package's own engine, the reference that the
# conversion is tested against.
PHONE_MODEL_ENGINE="$PHONE_MODEL_DIR/wheel"
