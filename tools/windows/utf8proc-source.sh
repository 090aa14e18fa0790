# utf8proc's source as Debian's bookworm source package carries it, every file
# pinned by SHA-256. Source it after tools/env.sh; it only sets variables.
UTF8PROC_DEBIAN_SUITE=bookworm
UTF8PROC_DEBIAN_VERSION=2.8.0-1
UTF8PROC_SOURCE_PINS=(
    utf8proc_2.8.0-1.dsc 6ce2b0ab12fe7d0c3fd0a40d4eb886ae82bf6ea356e4db1a0a9f76582947625c
    utf8proc_2.8.0.orig.tar.gz a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc
    utf8proc_2.8.0-1.debian.tar.xz eae4af835e46ccd258d3eebb501b3610330a434ec6194a0d11c0569fe4c8480b
)
UTF8PROC_DSC=${UTF8PROC_SOURCE_PINS[0]}
