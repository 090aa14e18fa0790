# The Windows installer, whisper-setup.exe, and its test build
# whisper-setup-test.exe, cross-built with mingw-w64 from the same sources as
# the Linux installer. A console program: the user watches its lines. It
# carries the Windows programs in its payload and unpacks them with
# libarchive, cross-built static with zlib alone (MURMELO_WINDOWS_LIBARCHIVE).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(MURMELO_WINDOWS_LIBARCHIVE "" CACHE PATH "install prefix of the static libarchive and zlib for Windows")
set(WIN_WHISPER_DIR "" CACHE PATH "folder with whisper-cli.exe, whisper-cli-avx2.exe and LICENSE-whisper.cpp")
set(WIN_FFMPEG_DIR "" CACHE PATH "folder with ffmpeg.exe and its licences/ folder")
set(PAYLOAD_HOST_LICENSES "" CACHE PATH "folder with the licence texts of what the host links statically")
set(PAYLOAD_PRONUNCIATION_NOTICE "" CACHE FILEPATH "the notice on the pronunciation model (made by the Linux build)")
# The requirement list the runtime is installed from: the shipped list pins
# Windows wheels as designed; the test build's list differs only where the
# Wine that runs the tests needs it to.
set(PAYLOAD_REQUIREMENTS "" CACHE FILEPATH "the Windows requirement list of the shipped installer")
set(PAYLOAD_TEST_REQUIREMENTS "" CACHE FILEPATH "the Windows requirement list of the test installer")
set(ASSESSOR_DIR "${PROJECT_SOURCE_DIR}/assessor")
# The licence of the phone model that a build without PRONUNCIATION_MODEL_BASE
# carries, as the Linux build makes it.
set(PAYLOAD_APACHE_TEXT "/usr/share/common-licenses/Apache-2.0" CACHE FILEPATH
  "the text of the Apache License 2.0, for the carried phone model's licence")
set(PHONE_MODEL_LICENSE "${CMAKE_CURRENT_BINARY_DIR}/hama-Apache-2.0.txt")

add_link_options(-static -Wl,--no-insert-timestamp)

# The removal script, kept readable in the sources, as a string of the program.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/src/uninstall.ps1" UNINSTALL_SCRIPT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/uninstall.ps1")
configure_file(src/uninstall_script.cpp.in "${CMAKE_CURRENT_BINARY_DIR}/uninstall_script.cpp" @ONLY)

# Helpers of the tests under Wine: a program started with a changed
# environment (Wine sets LOCALAPPDATA itself), a reg.exe that fails on one
# value, and a stand-in host whose setup ends as told.
foreach(helper env_run reg_standin setup_standin)
  add_executable(${helper} tests/windows/${helper}.cpp)
  target_compile_definitions(${helper} PRIVATE UNICODE _UNICODE)
  target_link_options(${helper} PRIVATE -municode)
endforeach()

set(installer_libraries "")
if(MURMELO_WINDOWS_LIBARCHIVE)
  set(prefix "${MURMELO_WINDOWS_LIBARCHIVE}")
  find_library(WIN_LIBARCHIVE NAMES libarchive.a libarchive_static.a archive_static archive
    PATHS "${prefix}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(WIN_ZLIB NAMES libz.a libzlibstatic.a zlibstatic z
    PATHS "${prefix}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(win_libarchive STATIC IMPORTED)
  set_target_properties(win_libarchive PROPERTIES IMPORTED_LOCATION "${WIN_LIBARCHIVE}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES "${WIN_ZLIB};bcrypt;advapi32")
  list(APPEND installer_libraries win_libarchive)
else()
  message(WARNING "MURMELO_WINDOWS_LIBARCHIVE is not set: the Windows installer is not built")
  return()
endif()

add_library(installer_core STATIC
  src/payload.cpp
  src/flow.cpp
  src/notice.cpp
  src/bundled_model.cpp
  src/uninstall_entry.cpp
  src/uninstall_windows.cpp
  "${CMAKE_CURRENT_BINARY_DIR}/uninstall_script.cpp"
)
target_include_directories(installer_core PUBLIC src)
target_link_libraries(installer_core PUBLIC murmelo_core ${installer_libraries})
# The shipped host's pronunciation settings, for the model the payload carries.
set_source_files_properties(src/bundled_model.cpp PROPERTIES COMPILE_DEFINITIONS "${SHIPPED_SETTINGS}")

# The payload's entries in archive order: name, stored mode, source; HOST and
# REQUIREMENTS are filled in per installer build.
set(PAYLOAD_ENTRIES
  "whisper-cli.exe|0700|${WIN_WHISPER_DIR}/whisper-cli.exe"
  "whisper-cli-avx2.exe|0700|${WIN_WHISPER_DIR}/whisper-cli-avx2.exe"
  "ffmpeg.exe|0700|${WIN_FFMPEG_DIR}/ffmpeg.exe"
  "murmelo.exe|0700|HOST"
  "phonetta.exe|0700|HOST"
  "assess.py|0600|${ASSESSOR_DIR}/assess.py"
  "vocab.json|0600|${ASSESSOR_DIR}/vocab.json"
  "ipa-requirements.txt|0600|REQUIREMENTS"
)
# As on Linux, a build without the designed model's address carries the
# project's phone model, which setup installs from the bin folder.
murmelo_carried_model()
list(APPEND PAYLOAD_ENTRIES ${CARRIED_MODEL_ENTRY}
  "licenses/|0700|"
  "licenses/Pronunciation-model.txt|0600|${PAYLOAD_PRONUNCIATION_NOTICE}"
  ${CARRIED_LICENSE_ENTRY}
  "licenses/FFmpeg-source.txt|0600|${WIN_FFMPEG_DIR}/licenses/FFmpeg-source.txt"
  "licenses/whisper.cpp-MIT.txt|0600|${WIN_WHISPER_DIR}/LICENSE-whisper.cpp"
  "licenses/FFmpeg-config.txt|0600|${WIN_FFMPEG_DIR}/licenses/FFmpeg-config.txt"
  "licenses/FFmpeg-LICENSE.md|0600|${WIN_FFMPEG_DIR}/licenses/FFmpeg-LICENSE.md"
)
if(PAYLOAD_HOST_LICENSES)
  file(GLOB host_licenses RELATIVE "${PAYLOAD_HOST_LICENSES}" "${PAYLOAD_HOST_LICENSES}/*")
  list(SORT host_licenses)
  foreach(license IN LISTS host_licenses)
    list(APPEND PAYLOAD_ENTRIES "licenses/${license}|0600|${PAYLOAD_HOST_LICENSES}/${license}")
  endforeach()
endif()
list(APPEND PAYLOAD_ENTRIES "licenses/FFmpeg-LGPL-2.1.txt|0600|${WIN_FFMPEG_DIR}/licenses/FFmpeg-LGPL-2.1.txt")


set(missing "")
foreach(input WIN_WHISPER_DIR WIN_FFMPEG_DIR PAYLOAD_PRONUNCIATION_NOTICE PAYLOAD_REQUIREMENTS PAYLOAD_TEST_REQUIREMENTS)
  if(NOT ${input})
    list(APPEND missing ${input})
  endif()
endforeach()
if(NOT CARRIED_MODEL_READY)
  list(APPEND missing BUNDLED_PRONUNCIATION_MODEL)
endif()
if(missing)
  message(WARNING "${missing} not set (tools/windows/build.sh sets them): the Windows installers are not built")
else()
  murmelo_payload(shipped murmelo "${PAYLOAD_REQUIREMENTS}")
  murmelo_payload(test murmelo-test "${PAYLOAD_TEST_REQUIREMENTS}")
  set(variants shipped test)
  # The shipped installer but for its host (see host/windows.cmake), for the
  # tests that run the shipped setup offline.
  if(TARGET murmelo-shipped-check)
    murmelo_payload(shipped-check murmelo-shipped-check "${PAYLOAD_REQUIREMENTS}")
    list(APPEND variants shipped-check)
  endif()
  # A console program: no -mwindows. Stripped: what users download is the
  # program, not its symbols.
  murmelo_installers("${variants}" -s)

  add_executable(bench_extract bench/bench_extract.cpp)
  target_link_libraries(bench_extract PRIVATE installer_core installer_payload_shipped)
endif()
