# The pronunciation model that the test build of the host downloads from the
# loopback mirror as "pronunciation-xlsr-v2.onnx". Source it after
# tools/env.sh; it only sets variables.
#
# Today it is the stand-in phoneme recogniser that tools/make_standin_model.py
# writes (its plain variant): small, deterministic, and loaded and run by the
# assessor like the real model. The test build is compiled with its size and
# digest; tools/setup.d/50-pronunciation.sh makes it into the cache and checks
# it against these pins.

TEST_PRONUNCIATION_MODEL_SHA256=96246e064aedc393c2b1ce10f6f7fd5500db06fec9efaffd509b88e309df371b
TEST_PRONUNCIATION_MODEL_SIZE=105003
TEST_PRONUNCIATION_MODEL_KEY=${TEST_PRONUNCIATION_MODEL_SHA256:0:12}-$(content_key "$ROOT/tools/make_standin_model.py" "$ROOT/assessor/vocab.json" | cut -c1-8)
TEST_PRONUNCIATION_MODEL="$CACHE/pronunciation-standin-$TEST_PRONUNCIATION_MODEL_KEY/standin.onnx"
export TEST_PRONUNCIATION_MODEL TEST_PRONUNCIATION_MODEL_SHA256 TEST_PRONUNCIATION_MODEL_SIZE
