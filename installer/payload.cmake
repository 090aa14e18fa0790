# The payload's packing, shared by the Linux and Windows builds.

# The project's phone model that a build without PRONUNCIATION_MODEL_BASE
# carries, with its recogniser's licence. Sets, in the caller's scope,
# CARRIED_MODEL_READY (false when the build should carry the model but was not
# given it), CARRIED_MODEL_ENTRY (the model's payload entry) and
# CARRIED_LICENSE_ENTRY (its licence's), both empty when nothing is carried.
# The licence text is written to PHONE_MODEL_LICENSE in the build folder.
function(murmelo_carried_model)
  set(ready TRUE)
  set(model_entry "")
  set(license_entry "")
  if(NOT PRONUNCIATION_MODEL_BASE)
    if(NOT BUNDLED_PRONUNCIATION_MODEL)
      set(ready FALSE)
    else()
      # The pin is the build's: a converter or wheel that writes other bytes
      # stops the build here rather than at a user's setup.
      file(SIZE "${BUNDLED_PRONUNCIATION_MODEL}" bundled_size)
      file(SHA256 "${BUNDLED_PRONUNCIATION_MODEL}" bundled_digest)
      if(NOT bundled_size EQUAL BUNDLED_PRONUNCIATION_MODEL_SIZE OR
         NOT bundled_digest STREQUAL BUNDLED_PRONUNCIATION_MODEL_SHA256)
        message(FATAL_ERROR "${BUNDLED_PRONUNCIATION_MODEL} is ${bundled_size} bytes with SHA-256 ${bundled_digest}; "
                            "the build pins ${BUNDLED_PRONUNCIATION_MODEL_SIZE} bytes with SHA-256 "
                            "${BUNDLED_PRONUNCIATION_MODEL_SHA256}")
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BUNDLED_PRONUNCIATION_MODEL}")
      # The recogniser's notice, then the licence's text; written only when it
      # changes, so that the payload is not packed again for nothing.
      file(READ "${CMAKE_CURRENT_SOURCE_DIR}/licenses/hama-notice.txt" phone_model_notice)
      file(READ "${PAYLOAD_APACHE_TEXT}" apache_text)
      file(CONFIGURE OUTPUT "${PHONE_MODEL_LICENSE}" CONTENT "${phone_model_notice}\n${apache_text}" @ONLY)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/licenses/hama-notice.txt" "${PAYLOAD_APACHE_TEXT}")
      set(model_entry "${BUNDLED_PRONUNCIATION_MODEL_FILE}|0600|${BUNDLED_PRONUNCIATION_MODEL}")
      set(license_entry "licenses/hama-Apache-2.0.txt|0600|${PHONE_MODEL_LICENSE}")
    endif()
  endif()
  set(CARRIED_MODEL_READY ${ready} PARENT_SCOPE)
  set(CARRIED_MODEL_ENTRY "${model_entry}" PARENT_SCOPE)
  set(CARRIED_LICENSE_ENTRY "${license_entry}" PARENT_SCOPE)
endfunction()

# Writes one payload archive of PAYLOAD_ENTRIES for the given host target and
# makes an object library that carries it, named installer_payload_<variant>.
# An entry whose source is HOST takes the host target's file; one whose
# source is REQUIREMENTS takes the optional third argument, the requirement
# list of that build.
function(murmelo_payload variant host_target)
  set(requirements "${ARGV2}")
  set(lines "")
  set(sources "")
  foreach(entry IN LISTS PAYLOAD_ENTRIES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 mode)
    list(LENGTH fields count)
    set(source "")
    if(count GREATER 2)
      list(GET fields 2 source)
    endif()
    if(source STREQUAL "HOST")
      set(source "$<TARGET_FILE:${host_target}>")
    elseif(source STREQUAL "REQUIREMENTS")
      set(source "${requirements}")
      list(APPEND sources "${source}")
    elseif(source)
      list(APPEND sources "${source}")
    endif()
    if(NOT name MATCHES "/$" AND NOT source)
      message(FATAL_ERROR "the payload entry ${name} has no source")
    endif()
    string(APPEND lines "${name}\t${mode}\t${source}\n")
  endforeach()
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/payload-${variant}.manifest")
  set(archive "${CMAKE_CURRENT_BINARY_DIR}/payload-${variant}.tar.gz")
  file(GENERATE OUTPUT "${manifest}" CONTENT "${lines}")
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/make_payload.py" "${manifest}" "${archive}"
    DEPENDS "${manifest}" "${CMAKE_CURRENT_SOURCE_DIR}/make_payload.py" ${sources} ${host_target}
    COMMENT "Packing the ${variant} payload"
    VERBATIM)
  add_custom_target(payload_${variant} DEPENDS "${archive}")

  set(PAYLOAD_ARCHIVE "${archive}")
  set(assembly "${CMAKE_CURRENT_BINARY_DIR}/payload-${variant}.S")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/src/payload.S.in" "${assembly}" @ONLY)
  set_source_files_properties("${assembly}" PROPERTIES OBJECT_DEPENDS "${archive}")
  add_library(installer_payload_${variant} OBJECT "${assembly}" src/embedded.cpp)
  target_include_directories(installer_payload_${variant} PRIVATE src "${PROJECT_SOURCE_DIR}/host/src")
  add_dependencies(installer_payload_${variant} payload_${variant})
endfunction()

# The installer programs, one a payload variant made by murmelo_payload:
# whisper-setup carries the shipped payload, whisper-setup-<variant> the
# others; the same sources otherwise. The arguments after the variant list
# are the link options of the platform.
function(murmelo_installers variants)
  foreach(variant IN LISTS variants)
    if(variant STREQUAL "shipped")
      set(program whisper-setup)
    else()
      set(program whisper-setup-${variant})
    endif()
    add_executable(${program} src/main.cpp)
    target_link_libraries(${program} PRIVATE installer_core installer_payload_${variant})
    target_link_options(${program} PRIVATE ${ARGN})
  endforeach()
endfunction()
