"""A real Chromium as the client of the native hosts.

`run_exchanges` starts Debian's Chromium headless with a user data folder in
the given configuration home, the way a user's own Chromium runs, and with the
test extension loaded. The extension connects to each named host with
`chrome.runtime.connectNative`, sends one message, collects every message the
host writes (progress frames, then the reply) until the host ends, and posts
the results to a server on 127.0.0.1 that this module runs. Chromium finds the
hosts only through the manifests in that configuration home, so whatever the
test gets back went through the registration under test.

Chromium runs in a process group of its own, which is ended with everything in
it (the hosts it started included) when the exchanges are done or time out.

Standard library only.
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import shipped_programs  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
EXTENSION_SOURCE = HERE / "extension"
# The DER form of the test extension's public key. Chromium derives the
# extension's ID from it, and the test build of the host allows that ID.
EXTENSION_KEY = ROOT / "tests" / "fixtures" / "test-extension-key.der"
CHROMIUM = Path("/usr/bin/chromium")


class HarnessError(Exception):
    """The exchanges did not finish; the message carries Chromium's last words."""


def converter():
    """The converter that a test puts into a bin folder as "ffmpeg": the minimal
    build that users get (tools/testing/shipped_programs.py)."""
    return shipped_programs.converter()


def extension_id(key=EXTENSION_KEY):
    """The ID Chromium gives an extension with this public key: the first 32
    hexadecimal digits of the key's SHA-256, with 0-f written as a-p."""
    digest = hashlib.sha256(Path(key).read_bytes()).hexdigest()[:32]
    return "".join(chr(ord("a") + int(digit, 16)) for digit in digest)


def extension_origin(key=EXTENSION_KEY):
    return "chrome-extension://%s/" % extension_id(key)


def _write_extension(folder, server):
    shutil.copytree(EXTENSION_SOURCE, folder)
    manifest = json.loads((EXTENSION_SOURCE / "manifest.json").read_text())
    manifest["key"] = base64.b64encode(EXTENSION_KEY.read_bytes()).decode()
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=2))
    (folder / "server.js").write_text("const SERVER = %s;\n" % json.dumps(server))


class _Exchanges:
    """The server's state: what to hand out and what came back."""

    def __init__(self, exchanges):
        self.body = json.dumps(exchanges).encode()
        self.answer = None
        self.done = threading.Event()


def _handler(state):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, format, *args):
            pass

        def do_GET(self):
            if self.path != "/exchanges":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(state.body)))
            self.end_headers()
            self.wfile.write(state.body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            self.send_response(204)
            self.end_headers()
            if self.path == "/results" and not state.done.is_set():
                state.answer = json.loads(body)
                state.done.set()

    return Handler


def _end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def run_exchanges(config_home, exchanges, home=None, env=None, timeout=300):
    """Runs the exchanges from a real Chromium and returns one result each.

    config_home: the XDG_CONFIG_HOME whose "chromium" folder Chromium uses as
      its user data folder, so it reads the hosts' manifests from
      <config_home>/chromium/NativeMessagingHosts/ as a user's Chromium does.
    exchanges: a list of {"host": host name, "message": JSON value}.
    home: HOME for Chromium and the hosts (default: a folder "home" beside
      config_home).
    env: further environment variables for Chromium and the hosts it starts.

    Each result is {"host", "messages": every message the host wrote, in
    order, "error": the port's disconnect message (for a host that simply
    ended, "Native host has exited."), "milliseconds"}.
    """
    config_home = Path(config_home)
    home = Path(home) if home else config_home.parent / "home"
    home.mkdir(parents=True, exist_ok=True)
    state = _Exchanges(list(exchanges))
    server = ThreadingHTTPServer(("127.0.0.1", 0), _handler(state))
    server.daemon_threads = True
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    work = Path(tempfile.mkdtemp(prefix="chromium-harness-"))
    try:
        extension = work / "extension"
        _write_extension(extension, "http://127.0.0.1:%d" % server.server_address[1])
        environment = dict(os.environ)
        environment.update(env or {})
        environment.update(HOME=str(home), XDG_CONFIG_HOME=str(config_home))
        log_path = work / "chromium.log"
        arguments = [
            str(CHROMIUM), "--headless=new", "--no-sandbox",
            "--user-data-dir=%s" % (config_home / "chromium"),
            "--load-extension=%s" % extension, "--disable-extensions-except=%s" % extension,
            "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "about:blank",
        ]
        with open(log_path, "wb") as log:
            chromium = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        try:
            finished = state.done.wait(timeout)
        finally:
            _end_group(chromium)
        if not finished or "results" not in state.answer:
            reason = "timed out after %d s" % timeout if not finished else state.answer.get("failure")
            tail = log_path.read_text(errors="replace")[-4000:]
            raise HarnessError("the exchanges did not finish (%s); Chromium said:\n%s" % (reason, tail))
        return state.answer["results"]
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(work, ignore_errors=True)
