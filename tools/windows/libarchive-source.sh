# libarchive's and zlib's sources as Debian's bookworm source packages carry
# them (with Debian's fixes), every file pinned by SHA-256. Source it after
# tools/env.sh; it only sets variables. tools/windows/libarchive.sh builds them.
LIBARCHIVE_VERSION=3.6.2
LIBARCHIVE_DEBIAN_SUITE=bookworm
LIBARCHIVE_DEBIAN_VERSION=3.6.2-1+deb12u4
LIBARCHIVE_SOURCE_PINS=(
    libarchive_3.6.2-1+deb12u4.dsc ab90e3b9c8b525255d4c33775f5db94ae97044d5e7e9507f1034b2c300182b48
    libarchive_3.6.2.orig.tar.xz 9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d
    libarchive_3.6.2-1+deb12u4.debian.tar.xz 8144870ef70a09d57a5aea9bc6a00ae0493e829b542d78f5312969b10f1ea322
)
ZLIB_DEBIAN_SUITE=bookworm
ZLIB_DEBIAN_VERSION=1:1.2.13.dfsg-1
ZLIB_SOURCE_PINS=(
    zlib_1.2.13.dfsg-1.dsc 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8
    zlib_1.2.13.dfsg.orig.tar.bz2 71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1
    zlib_1.2.13.dfsg-1.debian.tar.xz f66cf3d4f2d7defcd4d1fd1fb0a11ee39f1e01b42ec7d059c9dc5c1695133c44
)
