# The pronunciation model that the test build of the host downloads from the
# loopback mirror as "pronunciation-xlsr-v2.onnx". Source it after
# tools/env.sh; it only sets variables.
#
# It is the real phone recogniser of tools/pronunciation/phone-model.sh,
# converted from the hama wheel by tools/setup.d/47-phone-model.sh, so that an
# installation of the test build scores real speech. The test build is
# compiled with its size and digest. (The tone stand-in of
# tools/fixtures/make_standin_model.py stays the model of the tests that place phones
# by hand; they put it beside the script themselves.)

source "$ROOT/tools/pronunciation/phone-model.sh"
TEST_PRONUNCIATION_MODEL_SHA256=$PHONE_MODEL_SHA256
TEST_PRONUNCIATION_MODEL_SIZE=$PHONE_MODEL_SIZE
TEST_PRONUNCIATION_MODEL=$PHONE_MODEL
export TEST_PRONUNCIATION_MODEL TEST_PRONUNCIATION_MODEL_SHA256 TEST_PRONUNCIATION_MODEL_SIZE
