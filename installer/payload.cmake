# The payload's packing, shared by the Linux and Windows builds.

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
