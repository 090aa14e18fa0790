# The converter's source: FFmpeg 7.1.5 as Debian's trixie source package
# carries it, every file pinned by SHA-256. Source it after tools/env.sh; it
# only sets variables. tools/ffmpeg/fetch.sh downloads and unpacks it.
#
# FFMPEG_RELEASE=5.1 selects instead the release of Debian 12's own ffmpeg,
# which the converter benchmark builds with the same configuration: the same
# build of both releases tells what the release costs from what the build
# does (tools/bench/shipped.sh). Nothing ships it.
# One release of Debian's ffmpeg source package: its upstream version, suite
# and Debian revision, then the SHA-256 of its .dsc, .orig.tar.xz and
# .debian.tar.xz, whose names follow from the first three.
ffmpeg_release() {
    local version=$1 suite=$2 revision=$3
    FFMPEG_VERSION=$version
    FFMPEG_DEBIAN_SUITE=$suite
    FFMPEG_DEBIAN_VERSION=7:$version-$revision
    FFMPEG_SOURCE_PINS=(
        "ffmpeg_$version-$revision.dsc" "$4"
        "ffmpeg_$version.orig.tar.xz" "$5"
        "ffmpeg_$version-$revision.debian.tar.xz" "$6"
    )
}

case ${FFMPEG_RELEASE:-7.1} in
    7.1)
        ffmpeg_release 7.1.5 trixie 0+deb13u1 \
            9ed2ed34cbe7f056eeebbe9045c5e2d15e41b5b053fe7c8ba6979a0b6fb081ce \
            de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f \
            a1be51d8a10744952fe94fa318bf71bbc8074bed0951382c079ab7ef227f74ef
        ;;
    5.1)
        ffmpeg_release 5.1.9 bookworm 0+deb12u1 \
            055f82fca9a92f1d47216be2c2488d09373c7ca154806fbc36b0127c191d5104 \
            d9b593bb2ba93d4b50f74177e0cdcd41747e708596367deed0c30348a71dd176 \
            71b20472ecd2764bc98e3229d34c0f7c8dcfe4a6cbacc23fd5604c23bac04632
        ;;
    *)
        echo "FFMPEG_RELEASE must be 7.1 or 5.1, not ${FFMPEG_RELEASE}" >&2
        return 1
        ;;
esac
