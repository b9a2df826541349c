# Windows: a version resource for each shipped program and DLL
# (cmake/version_resource.rc.in). The global property
# DOVRELIN_VERSIONED_FILES lists them as --description=FILE=DESCRIPTION for
# the test that reads the resources back (tests/check_version_resource.py).
#   dovrelin_version_resource(TARGET "File description")
set(DOVRELIN_VENDOR "Dovrelin developers")

function(dovrelin_version_resource target description)
  set(DOVRELIN_FILE_DESCRIPTION "${description}")
  set(DOVRELIN_INTERNAL_NAME ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(DOVRELIN_FILE_TYPE VFT_APP)
  else()
    set(DOVRELIN_FILE_TYPE VFT_DLL)
  endif()
  # The file's own name, as the build writes it (PREFIX and SUFFIX).
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(DOVRELIN_ORIGINAL_FILENAME ${prefix}${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(DOVRELIN_ORIGINAL_FILENAME ${prefix}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(DOVRELIN_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(GLOBAL APPEND PROPERTY DOVRELIN_VERSIONED_FILES
    "--description=$<TARGET_FILE:${target}>=${description}")
endfunction()
