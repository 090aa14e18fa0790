# The pieces of the private pronunciation runtime that the set-up fetches for
# the tests and the payload. Source it after tools/env.sh; it only sets
# variables.
#
# PIP_WHEEL      pip's own wheel, pinned by SHA-256. The host runs pip from it
#                ("python3 -I <wheel>/pip install ...") because a stock system
#                Python may lack ensurepip. The payload carries it in the bin
#                folder under its own name.
# PIP_LICENSE    pip's MIT licence text, from that wheel, for the payload.
# WHEELHOUSE     a PEP 503 simple index, as files, of the pinned wheels of
#                assessor/ipa-requirements.txt for /usr/bin/python3: serve the
#                folder so that it answers the address that ends in "/simple/"
#                (tests/fixtures/mirror.py --tree /simple=$WHEELHOUSE).
#
# The folder's name carries a key of the pins, the requirement list and the
# interpreter's version, so a changed pin never picks up stale files.

PIP_VERSION=26.3
PIP_WHEEL_SHA256=f3b60b20ffaadd4415ed7957212a38ac63fa4c5fa375bd0f4a797777940fad13
RUNTIME_PYTHON_TAG=cp$(/usr/bin/python3 -c 'import sys; print("%d%d" % sys.version_info[:2])' 2>/dev/null || echo none)
RUNTIME_KEY=$( { echo "$PIP_WHEEL_SHA256"; cat "$ROOT/assessor/ipa-requirements.txt" "$ROOT/tools/runtime/simple_index.py"; } | sha256sum | cut -c1-16)
RUNTIME_FILES="$CACHE/runtime-$RUNTIME_KEY-$RUNTIME_PYTHON_TAG"
PIP_WHEEL="$RUNTIME_FILES/pip-$PIP_VERSION-py3-none-any.whl"
PIP_LICENSE="$RUNTIME_FILES/pip-LICENSE.txt"
WHEELHOUSE="$RUNTIME_FILES/simple"
export PIP_WHEEL PIP_LICENSE WHEELHOUSE
