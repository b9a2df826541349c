# Builds instrumented for finding memory and undefined-behaviour faults:
#
#   DOVRELIN_SANITIZE  every target built with AddressSanitizer (leaks
#                      included) and UndefinedBehaviorSanitizer; any report
#                      ends the program (clang or gcc, Linux)
#   DOVRELIN_FUZZ      also the libFuzzer targets of tests/fuzz (clang), with
#                      coverage instrumentation for the whole core
#
# scripts/test.sh builds both into build-sanitize and runs the tests and a
# short fuzz run there; scripts/fuzz.sh runs the fuzz targets for longer.
option(DOVRELIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(DOVRELIN_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(DOVRELIN_FUZZ)
  set(DOVRELIN_SANITIZE ON)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DOVRELIN_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
endif()

if(DOVRELIN_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "DOVRELIN_SANITIZE is for the Linux build")
  endif()
  set(_dovrelin_sanitize_flags
    -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${_dovrelin_sanitize_flags} -O1 -g)
  add_link_options(${_dovrelin_sanitize_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The external libraries are shared objects loaded into instrumented
    # programs: all of them use one shared runtime (gcc's default), found
    # through the run path.
    add_link_options(-shared-libasan)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER}
        -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
      OUTPUT_VARIABLE _dovrelin_asan_runtime
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_dovrelin_asan_dir "${_dovrelin_asan_runtime}" DIRECTORY)
    add_link_options(-Wl,-rpath,${_dovrelin_asan_dir})
  endif()
  # The sanitizer's crypt_r hook finds the real crypt_r only when libcrypt
  # is loaded at start, before the SQLite library that calls it is opened.
  add_link_options(-Wl,--push-state,--no-as-needed -lcrypt -Wl,--pop-state)
endif()

if(DOVRELIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
