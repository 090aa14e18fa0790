"""The programs that the bin folder ships with, as users get them: they need no
shared library but the C library's, run inside a root that holds nothing
else, and the minimal converter decodes every kind of recording as Debian's
full ffmpeg does."""
import array
import json
import os
import re
import shutil
import subprocess
import tempfile
import wave
from pathlib import Path

import pytest

from host_harness import BUILD, ROOT, TEST_MODEL, WHISPER_DIR, frame, frames_in
from recordings import JFK_WORDS, jfk, video_without_audio
from test_compare import request
from shipped_programs import converter, converter_licenses, host_licenses

DEBIAN_FFMPEG = "/usr/bin/ffmpeg"
INSTALL_FAILED = "Could not install the model. Check your internet connection and available disk space."
# The C library's own files; everything else is linked into the programs.
C_LIBRARY = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libpthread.so.0", "libdl.so.2"}


def shipped_programs():
    return {
        "murmelo": BUILD / "host" / "murmelo",
        "murmelo-test": BUILD / "host" / "murmelo-test",
        "ffmpeg": converter(),
        "whisper-cli": WHISPER_DIR / "whisper-cli",
        "whisper-cli-avx2": WHISPER_DIR / "whisper-cli-avx2",
    }


def needed_libraries(path: Path):
    """The NEEDED entries of the program's dynamic section (none for a static program)."""
    header = subprocess.run(["readelf", "-h", str(path)], capture_output=True, text=True, check=True).stdout
    assert "EXEC" in header or "DYN" in header, header
    dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))


@pytest.mark.parametrize("name", ["murmelo", "murmelo-test", "ffmpeg", "whisper-cli", "whisper-cli-avx2"])
def test_needs_nothing_but_the_c_library(name):
    needed = needed_libraries(shipped_programs()[name])
    assert needed <= C_LIBRARY, needed - C_LIBRARY


def test_licence_texts_are_there():
    converter_texts = {"FFmpeg-source.txt", "FFmpeg-config.txt", "FFmpeg-LICENSE.md", "FFmpeg-LGPL-2.1.txt"}
    host_texts = {"curl-COPYING.txt", "OpenSSL-Apache-2.0.txt", "zlib-LICENSE.txt", "utf8proc-LICENSE.txt",
                  "libstdc++-LICENSE.txt"}
    assert {p.name for p in converter_licenses().iterdir()} == converter_texts
    assert {p.name for p in host_licenses().iterdir()} == host_texts
    config = (converter_licenses() / "FFmpeg-config.txt").read_text()
    assert "license: LGPL version 2.1 or later" in config
    configured = re.search(r"^configuration: (.*)$", config, re.MULTILINE).group(1)
    version = subprocess.run([str(converter()), "-hide_banner", "-version"], capture_output=True, text=True,
                             check=True).stdout
    assert f"configuration: {configured}\n" in version
    assert "--enable-gpl" not in configured and "--enable-nonfree" not in configured
    for text in host_texts:
        assert (host_licenses() / text).stat().st_size > 500, text


# ---- a root that holds nothing but the C library

def loader_of(program: Path) -> Path:
    headers = subprocess.run(["readelf", "-l", str(program)], capture_output=True, text=True, check=True).stdout
    return Path(re.search(r"Requesting program interpreter: ([^\]]+)\]", headers).group(1))


def c_library_root(root: Path, host: Path) -> Path:
    """A root with the dynamic loader, libc and libm only, and places to mount /proc and /dev/null on."""
    loader = loader_of(host)
    (root / loader.parent.relative_to("/")).mkdir(parents=True, exist_ok=True)
    shutil.copy(loader.resolve(), root / loader.relative_to("/"))
    libraries = root / "lib" / "x86_64-linux-gnu"
    libraries.mkdir(parents=True, exist_ok=True)
    for name in ("libc.so.6", "libm.so.6"):
        shutil.copy(Path("/lib/x86_64-linux-gnu", name).resolve(), libraries / name)
    for folder in ("proc", "tmp", "dev"):
        (root / folder).mkdir()
    (root / "dev" / "null").touch()
    return root


def in_root(root: Path, command, **kwargs):
    """Runs a command chrooted into the root, in a mount and process namespace of its own with /proc
    mounted (the host finds itself through /proc/self/exe) and /dev/null bound in (the host gives it to
    its children), with an empty LD_LIBRARY_PATH and nothing else in the environment."""
    enter = 'mount --bind /dev/null "$0/dev/null" && exec "$1" "$0" "${@:2}"'
    return subprocess.run([shutil.which("unshare"), "--mount", "--pid", "--fork", f"--mount-proc={root / 'proc'}",
                           "/bin/bash", "-c", enter, str(root), shutil.which("chroot"), *command],
                          env={"LD_LIBRARY_PATH": "", "TMPDIR": "/tmp", "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                          capture_output=True, timeout=600, **kwargs)


def converter_arguments(source, target):
    return ["-nostdin", "-v", "error", "-protocol_whitelist", "file", "-i", str(source), "-map", "0:a:0",
            "-vn", "-sn", "-dn", "-t", "601", "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le",
            "-fflags", "+bitexact", str(target)]


@pytest.fixture
def bare_root(tmp_path):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("chroot"):
        pytest.skip("needs root for chroot and unshare")
    return c_library_root(tmp_path / "root", BUILD / "host" / "murmelo")


def bin_folder_in(root: Path, host: str) -> Path:
    """A bin folder in the root's "app" folder with the given host build as "murmelo" and the converter."""
    bin_folder = root / "app" / "bin-b5907-ipa-v1"
    bin_folder.mkdir(parents=True)
    shutil.copy(BUILD / "host" / host, bin_folder / "murmelo")
    shutil.copy(converter(), bin_folder / "ffmpeg")
    return bin_folder


def test_host_and_converter_run_with_the_c_library_alone(bare_root):
    install = bare_root / "app"
    bin_folder_in(bare_root, "murmelo")
    shutil.copy(WHISPER_DIR / "jfk.mp3", install / "jfk.mp3")
    # The root holds no other library the programs could fall back on.
    files = sorted(str(p.relative_to(bare_root)) for p in bare_root.rglob("*") if p.is_file())
    assert [f for f in files if ".so" in f] == sorted(
        str(Path(p).relative_to("/")) for p in (loader_of(BUILD / "host" / "murmelo"),
                                               "/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libm.so.6"))

    body = json.dumps({"type": "status"}).encode()
    ran = in_root(bare_root, ["/app/bin-b5907-ipa-v1/murmelo"], input=frame(body))
    assert ran.returncode == 0, ran.stderr
    reply = json.loads(frames_in(ran.stdout)[-1])
    assert "error" not in reply and reply, reply

    ran = in_root(bare_root, ["/app/bin-b5907-ipa-v1/ffmpeg", *converter_arguments("/app/jfk.mp3", "/app/audio.wav")])
    assert ran.returncode == 0, ran.stderr
    with wave.open(str(install / "audio.wav")) as audio:
        assert (audio.getnchannels(), audio.getframerate(), audio.getsampwidth()) == (1, 16000, 2)
        assert 10.5 < audio.getnframes() / 16000 < 11.5


def test_a_comparison_runs_with_the_c_library_alone(bare_root):
    """The whole pipeline, host, converter and recogniser, in the bare root."""
    bin_folder = bin_folder_in(bare_root, "murmelo-test")
    for build in ("whisper-cli", "whisper-cli-avx2"):
        shutil.copy(WHISPER_DIR / build, bin_folder / build)
    models = bare_root / "app" / "data" / "models"
    models.mkdir(parents=True)
    try:
        os.link(TEST_MODEL, models / "ggml-test-tiny.en.bin")
    except OSError:
        shutil.copy(TEST_MODEL, models / "ggml-test-tiny.en.bin")
    body = json.dumps(request(jfk())).encode()
    # From a file, as the request stays open to the host until it ends.
    with tempfile.TemporaryFile() as framed:
        framed.write(frame(body))
        framed.seek(0)
        ran = in_root(bare_root, ["/app/bin-b5907-ipa-v1/murmelo"], stdin=framed)
    assert ran.returncode == 0, ran.stderr
    reply = json.loads(frames_in(ran.stdout)[-1])
    assert "error" not in reply, reply
    assert [word[0] for word in reply["words"]] == JFK_WORDS
    assert reply["rows"] == []
    assert os.listdir(bare_root / "tmp") == []


# ---- the minimal converter against Debian's full ffmpeg

PASSAGE = "The quick brown fox jumps over the lazy dog, and then it runs back home before the rain."
# Recordings as browsers make them (Chrome's live WebM without cues or sizes)
# and as people have them, made from one spoken passage by Debian's ffmpeg.
RECORDINGS = {
    "webm-opus-live": ("webm", ["-ar", "48000", "-c:a", "libopus", "-b:a", "32k", "-f", "webm", "-live", "1"]),
    "webm-opus-stereo": ("webm", ["-ar", "48000", "-ac", "2", "-c:a", "libopus", "-b:a", "64k"]),
    "ogg-vorbis": ("ogg", ["-ar", "44100", "-c:a", "libvorbis", "-q:a", "3"]),
    "mp3": ("mp3", ["-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k"]),
    "aac-mp4": ("m4a", ["-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "96k"]),
    "flac": ("flac", ["-ar", "48000", "-c:a", "flac"]),
    "wav-24bit": ("wav", ["-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le"]),
    "wav-16bit": ("wav", ["-c:a", "pcm_s16le"]),
}
# The two are different releases of the same decoders and resampler. The
# resampler's gain differs by about 0.02 % between them, which is up to 4
# steps of 16-bit resolution at the loudness of these recordings and under 7
# at full scale; on average the two differ by a fraction of a step.
STEPS = 8
MEAN_STEPS = 0.5


@pytest.fixture(scope="session")
def spoken(tmp_path_factory):
    folder = tmp_path_factory.mktemp("spoken")
    wav = folder / "passage.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "140", "-w", str(wav), PASSAGE], check=True)
    return wav


def samples_of(path: Path):
    with wave.open(str(path)) as audio:
        assert (audio.getnchannels(), audio.getframerate(), audio.getsampwidth()) == (1, 16000, 2)
        data = array.array("h", audio.readframes(audio.getnframes()))
    return data


def convert(program, source: Path, target: Path):
    return subprocess.run([str(program), *converter_arguments(source, target)], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


@pytest.mark.parametrize("kind", sorted(RECORDINGS))
def test_the_converter_decodes_as_debians_ffmpeg_does(spoken, tmp_path, kind):
    extension, encoding = RECORDINGS[kind]
    recording = tmp_path / f"recording.{extension}"
    subprocess.run([DEBIAN_FFMPEG, "-nostdin", "-v", "error", "-i", str(spoken), *encoding, str(recording)],
                   check=True)
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    converted = convert(converter(), recording, ours)
    assert converted.returncode == 0 and converted.stderr == b"", converted.stderr
    assert convert(DEBIAN_FFMPEG, recording, theirs).returncode == 0
    a, b = samples_of(ours), samples_of(theirs)
    assert len(a) == len(b) > 16000 * 4
    differences = [abs(x - y) for x, y in zip(a, b)]
    assert max(differences) <= STEPS
    assert sum(differences) / len(differences) <= MEAN_STEPS
    assert max(abs(x) for x in a) > 1000  # speech, not silence


def test_the_converter_refuses_what_is_not_audio(tmp_path):
    video = tmp_path / "video.mkv"
    video.write_bytes(video_without_audio(tmp_path))
    text = tmp_path / "notes.webm"
    text.write_bytes(b"these bytes are no recording at all\n" * 200)
    for source in (video, text):
        converted = convert(converter(), source, tmp_path / "out.wav")
        assert converted.returncode != 0, source
        assert converted.stderr, source


# ---- HTTPS through the host's own TLS

def make_authority(folder: Path):
    """A test authority and a certificate for 127.0.0.1 that it signed; returns (authority, server PEM)."""
    folder.mkdir()
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], cwd=folder, check=True, capture_output=True)  # noqa: E731
    run("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Murmelo test CA")
    run("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "server.ext", "-out", "server.crt")
    (folder / "server.pem").write_bytes((folder / "server.crt").read_bytes() + (folder / "server.key").read_bytes())
    return folder / "ca.pem", folder / "server.pem"


@pytest.fixture
def tls_mirror(tmp_path):
    authority, server = make_authority(tmp_path / "keys")
    mirror = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests" / "fixtures" / "mirror.py"), "--exit-on-eof",
                               "--tls", str(server)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(mirror.stdout.readline())
    yield authority, port
    mirror.stdin.close()
    mirror.terminate()
    mirror.wait(timeout=30)


def test_the_host_downloads_over_https_only_from_a_trusted_server(install, tls_mirror, tmp_path):
    authority, port = tls_mirror
    other, _ = make_authority(tmp_path / "other")
    ask = {"type": "installModel", "model": "test-fixture"}
    tls = {"MURMELO_TEST_MIRROR_PORT": port, "MURMELO_TEST_MIRROR_TLS": "1"}
    model = install.models / "ggml-test-fixture.bin"
    # Not trusted: the system's store, and another authority.
    assert install.reply(ask, **tls) == {"error": INSTALL_FAILED}
    assert install.reply(ask, MURMELO_TEST_CA_BUNDLE=other, **tls) == {"error": INSTALL_FAILED}
    assert not model.exists()
    assert install.reply(ask, MURMELO_TEST_CA_BUNDLE=authority, **tls) == {"ok": True}
    assert model.stat().st_size == 4096
