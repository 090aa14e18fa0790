"""whisper-setup.exe under Wine: a fresh LOCALAPPDATA whose path has spaces
and letters beyond ASCII for every run, handed to the installer through
env_run.exe (Wine sets LOCALAPPDATA itself in every process it starts), its
console lines through pipes, and the registry read back with Wine's reg.exe.

While a test module runs, the prefix's reg.exe is the stand-in of
installer/tests/windows/reg_standin.cpp, which passes every call on to Wine's
own and can log the calls or refuse one value."""
import os
import shutil
import signal
import struct
import subprocess
import tarfile
import tempfile
import time
import zlib
from pathlib import Path

from wine_harness import BUILD, keep_desktop

INSTALLER_BUILD = BUILD / "installer"
INSTALLER = INSTALLER_BUILD / "whisper-setup-test.exe"
SHIPPED_INSTALLER = INSTALLER_BUILD / "whisper-setup.exe"
ENV_RUN = INSTALLER_BUILD / "env_run.exe"
REG_STANDIN = INSTALLER_BUILD / "reg_standin.exe"
SETUP_STANDIN = INSTALLER_BUILD / "setup_standin.exe"

TITLE = "Rozuvaz for Veroka · Whisper Setup"
UNPACKING = "Unpacking Whisper…\n"
PROMPT = "Press Enter to close…"
FAILED = "Whisper setup could not finish: "
NO_DATA_FOLDER = "Windows did not provide a local application data folder"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane.Whisper"
HOST_KEYS = (r"HKCU\Software\Google\Chrome\NativeMessagingHosts\com.local.veroka_whisper",
             r"HKCU\Software\Google\Chrome\NativeMessagingHosts\com.local.veroka_pronunciation")
VALUE_ORDER = ["UninstallString", "Publisher", "InstallLocation", "DisplayName"]
PAYLOAD_FILES = ["whisper-cli.exe", "whisper-cli-avx2.exe", "ffmpeg.exe", "murmelo.exe", "phonetta.exe", "assess.py",
                 "vocab.json", "ipa-requirements.txt"]


def windows_path(path: Path) -> str:
    """The path as a Windows program sees it: drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def system32() -> Path:
    return Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows" / "system32"


def wine_environment(**overrides):
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # Wine runs its own reg.exe for the system folder's unless told to load
    # the file there, which is the stand-in while a test module runs.
    overrides_now = environment.get("WINEDLLOVERRIDES", "")
    environment["WINEDLLOVERRIDES"] = (overrides_now + ";" if overrides_now else "") + "reg.exe=n"
    for key, value in overrides.items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = str(value)
    return environment


def reg(*arguments, check=False):
    done = subprocess.run(["wine", "reg", *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                          env=wine_environment(), timeout=120)
    if check:
        assert done.returncode == 0, done.stdout + done.stderr
    return done


def reg_values(key):
    """The values of a key as name: (type, data), read back byte for byte from
    the UTF-16 file that `reg export` writes; None when the key is missing."""
    with tempfile.TemporaryDirectory(prefix="murmelo-reg-") as folder:
        target = Path(folder) / "key.reg"
        if reg("export", key, windows_path(target), "/y").returncode != 0:
            return None
        text = target.read_bytes().decode("utf-16")
    values = {}
    for line in text.splitlines()[1:]:
        if not line.startswith('"') and not line.startswith("@="):
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            end = _closing_quote(line, 1)
            name, rest = _unescape(line[1:end]), line[end + 2:]
        if rest.startswith('"'):
            values[name] = ("REG_SZ", _unescape(rest[1:_closing_quote(rest, 1)]))
        else:
            values[name] = ("other", rest)
    return values


def _closing_quote(text, start):
    index = start
    while text[index] != '"':
        index += 2 if text[index] == "\\" else 1
    return index


def _unescape(text):
    out, index = [], 0
    while index < len(text):
        if text[index] == "\\" and index + 1 < len(text):
            out.append(text[index + 1])
            index += 2
        else:
            out.append(text[index])
            index += 1
    return "".join(out)


def forget_registrations():
    """Removes what an earlier test wrote to the prefix's registry."""
    for key in (UNINSTALL_KEY, *HOST_KEYS):
        reg("delete", key, "/f")


class RegStandin:
    """Puts the stand-in in place of the prefix's reg.exe, and back."""

    def __enter__(self):
        folder = system32()
        self.real = folder / "reg-wine.exe"
        if not self.real.exists():
            shutil.copy2(folder / "reg.exe", self.real)
        shutil.copy2(REG_STANDIN, folder / "reg.exe")
        return self

    def __exit__(self, *exc):
        shutil.copy2(self.real, system32() / "reg.exe")


class LocalAppData:
    """A fresh user's local application data folder, with the install root
    and bin folder the installer makes in it."""

    def __init__(self, base: Path, user="Jörg Müller"):
        self.folder = base / user / "AppData" / "Local"
        # The user's own temporary folder, as Windows has it; given to the
        # installer only when a test asks (user_temp), since Wine's is under
        # the Linux user's name.
        self.temp = self.folder / "Temp"
        self.folder.mkdir(parents=True)
        self.root = self.folder / "Rozuvaz for Veroka" / "whisper-native"
        self.bin = self.root / "bin-b5907-ipa-v1"
        self.reg_log = base / "reg-calls.txt"

    def setup_leftovers(self):
        if not self.root.is_dir():
            return []
        return sorted(p.name for p in self.root.iterdir() if p.name.startswith(".setup-"))

    def place_standin_host(self):
        """A complete bin folder, as a first run leaves it, whose murmelo.exe
        is the stand-in host."""
        self.bin.mkdir(parents=True)
        with tarfile.open(INSTALLER_BUILD / "payload-test.tar.gz") as payload:
            payload.extractall(self.bin)
        (self.bin / "murmelo.exe").unlink()
        shutil.copy(SETUP_STANDIN, self.bin / "murmelo.exe")

    def registry_calls(self):
        if not self.reg_log.exists():
            return []
        return [line.split("\t") for line in self.reg_log.read_text(encoding="utf-8").splitlines()]

    def temp_settings(self):
        """env_run.exe's settings that make the user's Temp folder the
        temporary folder of a program and what it starts."""
        self.temp.mkdir(parents=True, exist_ok=True)
        return ["TEMP=" + windows_path(self.temp), "TMP=" + windows_path(self.temp)]

    def start(self, installer=INSTALLER, local_app_data="own", display=None, preexec=None, user_temp=False, **env):
        """Starts the installer with pipes for its three streams.
        local_app_data: "own" (this folder), None (unset) or the text to set;
        user_temp: the user's Temp folder as the temporary folder."""
        settings = self.temp_settings() if user_temp else []
        if local_app_data == "own":
            settings.append("LOCALAPPDATA=" + windows_path(self.folder))
        elif local_app_data is None:
            settings += ["-u", "LOCALAPPDATA"]
        else:
            settings.append("LOCALAPPDATA=" + local_app_data)
        environment = wine_environment(MURMELO_REG_LOG=windows_path(self.reg_log), **env)
        if display:
            environment["DISPLAY"] = display
        return subprocess.Popen(["wine", str(ENV_RUN), *settings, "--", windows_path(installer)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment, preexec_fn=preexec)

    def install(self, installer=INSTALLER, answer=b"\n", timeout=1800, **options):
        """Runs the installer to its end; returns (status, stdout, stderr)."""
        process = self.start(installer, **options)
        try:
            out, err = process.communicate(answer, timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        # The installer's own lines are UTF-8; what setup's children write
        # (pip names paths in the system's code page) may not be.
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def limit_file_size(limit):
    """For preexec_fn: files written by the process cannot grow beyond the
    limit; a write past it fails instead of ending the process."""
    import resource

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def restart_wineserver(display=None):
    """Ends the prefix's server and starts it again, with all its streams on
    the null device. Wine's desktop process, which every window of the
    session goes through, takes its display from the first program of the
    session: a session begun without a display shows no window at all, and
    one begun on a display needs that display to stay."""
    environment = wine_environment(DISPLAY=display)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    subprocess.run(["wineserver", "-k"], timeout=120, **quiet)
    subprocess.run(["wineserver", "-w"], timeout=120, **quiet)
    subprocess.run(["wineserver", "-p"], timeout=120, **quiet)
    # The session's first program starts its services, which keep the streams
    # they were given: the null device, not a test's pipes.
    subprocess.run(["wine", "cmd", "/c", "exit"], timeout=300, **quiet)
    keep_desktop(environment)


class VirtualDisplay:
    """An Xvfb display of its own, with the prefix's Wine session on it while
    it lasts; Xvfb picks a free number and says it."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                        "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as stream:
            number = stream.readline().strip()
        assert number, "Xvfb did not start"
        self.name = ":" + number
        restart_wineserver(self.name)
        return self

    def __exit__(self, *exc):
        restart_wineserver()
        self.server.kill()
        self.server.wait()

    def xdotool(self, *arguments, timeout=60):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, text=True, timeout=timeout)

    def wait_for_window(self, name_part, timeout=120):
        """The id of the first window whose name holds the text; None when
        none appears within the time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", name_part).stdout.split()
            if found:
                return found[0]
            time.sleep(0.3)
        return None

    def screenshot(self, target: Path):
        """The whole screen as a PNG file, through xwd."""
        dump = subprocess.run(["xwd", "-root", "-silent", "-display", self.name], capture_output=True,
                              timeout=60, check=True).stdout
        target.write_bytes(xwd_to_png(dump))


def xwd_to_png(dump: bytes) -> bytes:
    """An X window dump of 24 or 32 bits a pixel as a PNG image."""
    fields = struct.unpack(">25I", dump[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = fields[7], fields[11], fields[12], fields[19]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    pixels = dump[header_size + 12 * colours:]
    step = bits_per_pixel // 8
    rows = bytearray()

    def shift(mask):
        return (mask & -mask).bit_length() - 1
    shifts = [(red_mask, shift(red_mask)), (green_mask, shift(green_mask)), (blue_mask, shift(blue_mask))]
    for y in range(height):
        rows.append(0)
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        for x in range(width):
            value = int.from_bytes(line[x * step:(x + 1) * step], "big" if byte_order else "little")
            rows.extend((value & mask) >> offset for mask, offset in shifts)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def _windows_inputs():
    """The cache paths of the Windows test inputs that the set-up makes."""
    from wine_harness import ROOT
    names = ["WIN_RUNTIME_ARCHIVE", "WIN_TAR_EXE", "WIN_WHEELHOUSE", "TEST_PRONUNCIATION_MODEL", "TEST_MODEL"]
    script = (f'source "{ROOT}/tools/env.sh"; source "{ROOT}/tools/windows/runtime-paths.sh"; '
              f'source "{ROOT}/tools/pronunciation/paths.sh"; source "{ROOT}/tools/whisper/paths.sh"; '
              + "; ".join(f'echo "${name}"' for name in names))
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split("\n")
    return {name: Path(value) for name, value in zip(names, out)}


# Where the Windows test build finds its downloads on the mirror: the
# pronunciation model's pinned revision, and the runtime archive's release
# path under "/runtime".
PRONUNCIATION_PATH = ("/pronunciation/resolve/ad0f63cd58fc1bb1e9c261a3b4135997a31c2e58/onnx/"
                      "model_quantized.onnx")
RUNTIME_PATH = ("/runtime/astral-sh/python-build-standalone/releases/download/20261124/"
                "cpython-3.11.18%2B20261124-x86_64-pc-windows-msvc-install_only.tar.gz")
ENGLISH_MODEL_FILE = "ggml-test-tiny.en.bin"
ENGLISH_LINE = "Downloading ggml-test-tiny.en.bin…"


class WindowsMirror:
    """The loopback mirror with every download of the Windows test build:
    the English test model, the repacked Windows CPython, the simple index
    of the Windows wheels and the pronunciation model. It ends when its
    input closes."""

    def __enter__(self):
        import sys
        from wine_harness import ROOT
        inputs = _windows_inputs()
        arguments = [sys.executable, str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                     "--at", f"{PRONUNCIATION_PATH}={inputs['TEST_PRONUNCIATION_MODEL']}",
                     "--at", f"{RUNTIME_PATH}={inputs['WIN_RUNTIME_ARCHIVE']}",
                     "--tree", f"/simple={inputs['WIN_WHEELHOUSE']}",
                     "--file", f"{ENGLISH_MODEL_FILE}={inputs['TEST_MODEL']}"]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        return self

    def requests(self, path):
        import urllib.request
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/control/count{path}") as answer:
            return int(answer.read())

    def downloads(self):
        return (self.requests("/models/" + ENGLISH_MODEL_FILE), self.requests(PRONUNCIATION_PATH),
                self.requests(RUNTIME_PATH), self.requests("/simple/numpy/"))

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def kill_wine_processes(image):
    """Kills every Wine process whose command line names the image, at once and with no chance to
    clean up, as TerminateProcess does: each Windows program under Wine is a process of its own
    here. (wine taskkill would first have to start, which can take longer than an unpack.)
    Only this worker's prefix: the other workers run their own installers at the same time."""
    ours = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            named = (image.encode() in (entry / "cmdline").read_bytes()
                     and ours in (entry / "environ").read_bytes().split(b"\0"))
        except OSError:
            continue
        if named:
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except ProcessLookupError:
                pass


def install_tar():
    """Puts libarchive's tar.exe where Windows has its own."""
    shutil.copy(_windows_inputs()["WIN_TAR_EXE"], system32() / "tar.exe")


def registered_manifest(key):
    """The default value of a host's key, or None."""
    values = reg_values(key)
    if not values or "" not in values:
        return None
    return values[""][1]
