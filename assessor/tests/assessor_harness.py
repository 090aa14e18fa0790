"""Where the assessor's tests find the project's files and the host."""

import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ASSESSOR = os.path.join(ROOT, "assessor")
TOOLS = os.path.join(ROOT, "tools")
PRONUNCIATION_TOOLS = os.path.join(TOOLS, "pronunciation")
for _folder in (ASSESSOR, os.path.join(TOOLS, "fixtures"), os.path.join(TOOLS, "testing"), PRONUNCIATION_TOOLS):
    if _folder not in sys.path:
        sys.path.insert(0, _folder)


def host_binary():
    build = os.environ.get("MURMELO_BUILD") or os.path.join(ROOT, "build")
    return os.path.join(build, "host", "murmelo")


def through_host():
    """True when the host is built, so that end-to-end requests go through it as "phonetta"."""
    return os.path.isfile(host_binary()) and os.access(host_binary(), os.X_OK)


def shell_settings(script, *names):
    """Variables that a set-up settings script defines, read by sourcing it after tools/env.sh."""
    command = f'source "{TOOLS}/env.sh"; source "{os.path.join(ROOT, script)}"; ' + \
        "; ".join(f'echo "${name}"' for name in names)
    out = subprocess.run(["bash", "-c", command], capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.split("\n")))
