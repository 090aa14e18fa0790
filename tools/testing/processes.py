"""What the tests ask of the system's process table, through /proc.

Standard library only."""
import os
import time


def ended(pid, seconds=10):
    """True once the process has gone or is a zombie, within the time."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def processes_running_from(folder):
    """The command lines of live processes that name the folder, in its Unix form or in the Windows
    form that Wine gives its programs."""
    names = (str(folder).encode(), ("Z:" + str(folder).replace("/", "\\")).encode())
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as stream:
                line = stream.read()
        except OSError:
            continue
        if any(name in line for name in names):
            found.append(line.replace(b"\0", b" ").decode("utf-8", "replace"))
    return found
