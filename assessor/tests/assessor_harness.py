"""Where the assessor's tests find the project's files and the host."""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ASSESSOR = os.path.join(ROOT, "assessor")
TOOLS = os.path.join(ROOT, "tools")
for _folder in (ASSESSOR, TOOLS):
    if _folder not in sys.path:
        sys.path.insert(0, _folder)


def host_binary():
    build = os.environ.get("MURMELO_BUILD") or os.path.join(ROOT, "build")
    return os.path.join(build, "host", "murmelo")


def through_host():
    """True when the host is built, so that end-to-end requests go through it as "phonetta"."""
    return os.path.isfile(host_binary()) and os.access(host_binary(), os.X_OK)
