# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads).
# The server the tool administers is a 32-bit program; this build runs in
# the same registry view as the server and loads 32-bit libraries.
#
# This build is compiled and linked without the unit tests; its tests are
# the checks of its files, and the one that runs a program of it under
# Wine's 32-bit loader (the event log's message file, FormatMessage).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
get_filename_component(_dovrelin_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR env DOVRELIN_WINE=/usr/lib/wine/wine "${_dovrelin_wine_run}")
