# The 64-bit Windows build, cross-compiled with mingw-w64 (see
# tools/windows/toolchain.cmake). The libraries come cross-built and static
# from MURMELO_WINDOWS_DEPS; TLS and SHA-256 are the system's own (Schannel
# through libcurl, BCrypt), so every program imports only system DLLs.
set(MURMELO_WINDOWS_DEPS "" CACHE PATH "prefix of the cross-built libraries")
if(NOT MURMELO_WINDOWS_DEPS)
  message(FATAL_ERROR "MURMELO_WINDOWS_DEPS must name the cross-built libraries (tools/windows/build-inputs.sh)")
endif()
set(deps ${MURMELO_WINDOWS_DEPS})

function(murmelo_import name library)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${deps}/lib/${library}
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
endfunction()
murmelo_import(win_curl libcurl.a)
set_target_properties(win_curl PROPERTIES INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;iphlpapi")
murmelo_import(win_utf8proc libutf8proc.a)
set_target_properties(win_utf8proc PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
murmelo_import(win_gtest libgtest.a)
murmelo_import(win_gtest_main libgtest_main.a)
set_target_properties(win_gtest_main PROPERTIES INTERFACE_LINK_LIBRARIES win_gtest)

# Everything static, the C++ runtime and the threads library included, and
# no time stamp in the files, so the same sources give the same programs.
add_link_options(-static -Wl,--no-insert-timestamp)

add_library(murmelo_core STATIC ${MURMELO_BASE_SOURCES} ${MURMELO_CORE_SOURCES}
  src/platform/platform_windows.cpp
  src/core/digest_bcrypt.cpp
)
target_include_directories(murmelo_core PUBLIC src)
target_compile_definitions(murmelo_core PUBLIC RAPIDJSON_SSE2 RAPIDJSON_HAS_STDSTRING=1
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(murmelo_core PUBLIC win_curl win_utf8proc bcrypt advapi32)

# Programs of the GUI subsystem, so that no console window opens when Chrome
# starts them; their standard handles are the ones their parent gives.
add_executable(murmelo src/main.cpp src/settings/settings_shipped.cpp)
target_link_libraries(murmelo PRIVATE murmelo_core)
target_link_options(murmelo PRIVATE -mwindows)
# The runtime archive comes from the release host of the public code host
# that publishes the standalone CPython builds, at the release's own path; a
# packager may name another host that serves the same pinned file. The
# pronunciation model follows the top-level settings (SHIPPED_SETTINGS): the
# carried phone model unless the designed model's address is given.
set(RUNTIME_RELEASE_HOST "https://github.com" CACHE STRING
  "the address of the host that serves the pinned runtime archive")
set(shipped_settings ${SHIPPED_SETTINGS})
if(RUNTIME_RELEASE_HOST)
  list(APPEND shipped_settings "RUNTIME_RELEASE_HOST=\"${RUNTIME_RELEASE_HOST}\"")
endif()
set_source_files_properties(src/settings/settings_shipped.cpp PROPERTIES COMPILE_DEFINITIONS "${shipped_settings}")

# The shipped host for the tests under Wine: the shipped build but for its
# download addresses, which lead to the tests' loopback mirror, and the
# default English model's pin, which is the English test model's (with that
# model's alignment heads, so that it compares). Never part of what users get.
if(TEST_MODEL_SHA256)
  add_executable(murmelo-shipped-check src/main.cpp src/settings/settings_shipped.cpp)
  target_compile_definitions(murmelo-shipped-check PRIVATE SHIPPED_CHECK_MIRROR=1
    SHIPPED_CHECK_DEFAULT_MODEL_SHA256="${TEST_MODEL_SHA256}" SHIPPED_CHECK_DEFAULT_MODEL_SIZE=${TEST_MODEL_SIZE}
    SHIPPED_CHECK_DEFAULT_MODEL_PRESET="tiny.en")
  target_link_libraries(murmelo-shipped-check PRIVATE murmelo_core)
  target_link_options(murmelo-shipped-check PRIVATE -mwindows)
endif()

add_executable(murmelo-test src/main.cpp src/settings/settings_test.cpp)
target_link_libraries(murmelo-test PRIVATE murmelo_core)
target_link_options(murmelo-test PRIVATE -mwindows)

# The unit tests that run as Windows programs under Wine: the pure parts and
# the Windows platform layer. Console programs, so that their report shows.
add_executable(host_unit_tests
  tests/base64_test.cpp
  tests/digest_test.cpp
  tests/json_test.cpp
  tests/words_test.cpp
  tests/timing_test.cpp
  tests/rows_test.cpp
  tests/command_line_test.cpp
  tests/windows/platform_windows_test.cpp
  tests/wakeup_test.cpp
)
target_link_libraries(host_unit_tests PRIVATE murmelo_core win_gtest_main)
# The test host's setup mode with SystemRoot removed from its environment,
# which Wine cannot start a program without.
add_executable(setup_without_system_root tests/windows/setup_without_system_root.cpp src/settings/settings_test.cpp)
target_link_libraries(setup_without_system_root PRIVATE murmelo_core)
target_link_options(setup_without_system_root PRIVATE -mwindows)
# A small program that reports what it sees of its own start: its arguments
# as the system splits them, its priority class and its console.
add_executable(windows_probe tests/windows/windows_probe.cpp)
target_compile_definitions(windows_probe PRIVATE UNICODE _UNICODE)
target_link_options(windows_probe PRIVATE -municode)
target_link_libraries(windows_probe PRIVATE shell32)
add_executable(windows_probe_gui tests/windows/windows_probe.cpp)
target_compile_definitions(windows_probe_gui PRIVATE UNICODE _UNICODE)
target_link_options(windows_probe_gui PRIVATE -municode -mwindows)
target_link_libraries(windows_probe_gui PRIVATE shell32)
