"""Real recordings for the host's tests: the whisper.cpp sample speech and
passages spoken by espeak-ng, encoded by ffmpeg the way a browser records
(WebM with Opus)."""
import subprocess
from pathlib import Path

from host_harness import WHISPER_DIR

JFK_WORDS = ("and so my fellow americans ask not what your country can do for you "
             "ask what you can do for your country").split()
JFK_SECONDS = 11.0


def jfk() -> bytes:
    return (WHISPER_DIR / "jfk.mp3").read_bytes()


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *arguments], check=True)


def spoken_webm(text: str, folder: Path, name="passage") -> bytes:
    wav = folder / f"{name}.wav"
    webm = folder / f"{name}.webm"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "140", "-w", str(wav), text], check=True)
    ffmpeg("-i", str(wav), "-ar", "48000", "-c:a", "libopus", "-b:a", "32k", str(webm))
    return webm.read_bytes()


def silent_webm(seconds: float, folder: Path) -> bytes:
    webm = folder / f"silence-{seconds}.webm"
    ffmpeg("-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", str(seconds), "-c:a", "libopus", "-b:a", "8k",
           str(webm))
    return webm.read_bytes()


def video_without_audio(folder: Path) -> bytes:
    video = folder / "video.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5", "-c:v", "mpeg4", str(video))
    return video.read_bytes()
