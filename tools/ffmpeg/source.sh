# The converter's source: FFmpeg 7.1.5 as Debian's trixie source package
# carries it, every file pinned by SHA-256. Source it after tools/env.sh; it
# only sets variables. tools/ffmpeg/fetch.sh downloads and unpacks it.
FFMPEG_VERSION=7.1.5
FFMPEG_DEBIAN_SUITE=trixie
FFMPEG_DEBIAN_VERSION=7:7.1.5-0+deb13u1
FFMPEG_SOURCE_PINS=(
    ffmpeg_7.1.5-0+deb13u1.dsc 9ed2ed34cbe7f056eeebbe9045c5e2d15e41b5b053fe7c8ba6979a0b6fb081ce
    ffmpeg_7.1.5.orig.tar.xz de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f
    ffmpeg_7.1.5-0+deb13u1.debian.tar.xz a1be51d8a10744952fe94fa318bf71bbc8074bed0951382c079ab7ef227f74ef
)
