# The Windows installer's inputs, as CMake settings in the array `installer`:
# libarchive for Windows, the payload's programs and licence texts, and the
# two requirement lists. Source it after tools/env.sh, tools/whisper/paths.sh
# and tools/windows/paths.sh; it only sets variables. Without libarchive for
# Windows (tools/windows/build-inputs.sh builds it) the installers are left out.
installer=()
source "$ROOT/tools/windows/runtime-paths.sh"
[ -f "$WIN_LIBARCHIVE_DIR/.complete" ] && installer+=("-DMURMELO_WINDOWS_LIBARCHIVE=$WIN_LIBARCHIVE_DIR")
installer+=("-DPAYLOAD_TEST_REQUIREMENTS=$WIN_TEST_REQUIREMENTS")
installer+=("-DWIN_WHISPER_DIR=$WIN_WHISPER_DIR" "-DWIN_FFMPEG_DIR=$WIN_FFMPEG_DIR"
            "-DPAYLOAD_REQUIREMENTS=$ROOT/assessor/ipa-requirements-windows.txt")

# The licence texts of what the Windows host links statically: libcurl,
# utf8proc and the C++ runtime (the same sources as the Linux host's), and
# the mingw-w64 runtime and its threads library. Gathered into the build
# folder, so the payload's list of them is this folder's.
source "$ROOT/tools/curl/paths.sh"
WIN_HOST_LICENSES="$WINDOWS_BUILD/payload-host-licenses"
if [ -d "$HOST_LICENSES" ]; then
    rm -rf "$WIN_HOST_LICENSES"
    mkdir -p "$WIN_HOST_LICENSES"
    for name in curl-COPYING.txt utf8proc-LICENSE.txt libstdc++-LICENSE.txt; do
        cp "$HOST_LICENSES/$name" "$WIN_HOST_LICENSES/$name"
    done
    cp /usr/share/doc/mingw-w64-common/copyright "$WIN_HOST_LICENSES/mingw-w64-runtime.txt"
    installer+=("-DPAYLOAD_HOST_LICENSES=$WIN_HOST_LICENSES")
fi
# The phone model that the shipped installer carries, the Linux build's own
# (its pin is the build's, in CMakeLists.txt).
source "$ROOT/tools/pronunciation/paths.sh"
[ -f "$PHONE_MODEL" ] && installer+=("-DBUNDLED_PRONUNCIATION_MODEL=$PHONE_MODEL")
# The notice on the pronunciation model comes from the Linux build, which
# makes it from the shipped host's pins.
notice="$BUILD/installer/Pronunciation-model.txt"
[ -f "$notice" ] && installer+=("-DPAYLOAD_PRONUNCIATION_NOTICE=$notice")
