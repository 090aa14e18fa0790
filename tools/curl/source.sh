# libcurl's source: curl 7.88.1 as Debian's bookworm source package carries it
# (with Debian's security fixes), every file pinned by SHA-256. Source it
# after tools/env.sh; it only sets variables. tools/curl/fetch.sh downloads
# and unpacks it.
CURL_VERSION=7.88.1
CURL_DEBIAN_SUITE=bookworm
CURL_DEBIAN_VERSION=7.88.1-10+deb12u15
CURL_SOURCE_PINS=(
    curl_7.88.1-10+deb12u15.dsc 2744f12e3aef161c0361743fa1b318296b122e566e47f381e4a63320fbcc23f4
    curl_7.88.1.orig.tar.gz cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7
    curl_7.88.1-10+deb12u15.debian.tar.xz 961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b
)
