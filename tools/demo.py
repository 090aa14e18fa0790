"""Talks to an installed host through the native-messaging framing and shows
what it answers."""
import json
import struct
import subprocess
import sys


def ask(host, request):
    body = json.dumps(request).encode()
    done = subprocess.run([host], input=struct.pack("<I", len(body)) + body, capture_output=True, check=True)
    frames, out = [], done.stdout
    while out:
        (length,) = struct.unpack("<I", out[:4])
        frames.append(json.loads(out[4:4 + length]))
        out = out[4 + length:]
    return frames


def main():
    host = sys.argv[1]
    print("status ->", ask(host, {"type": "status"}))


if __name__ == "__main__":
    main()
