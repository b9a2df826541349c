# Packages, made by CPack from the install rules ("cpack" in the build
# directory):
#   - elsewhere than Windows, a Debian package: the programs, the library,
#     the manual pages and the documentation, the store's directory
#     /var/lib/dovrelin (root, mode 0700), and dependencies that
#     dpkg-shlibdeps computes from the binaries. Configure with
#     -DCMAKE_INSTALL_PREFIX=/usr -DDOVRELIN_PACKAGE=ON (scripts/package-deb.sh).
#   - on Windows, a ZIP: the programs in a folder per processor (x64, x86)
#     and the doc folder. DOVRELIN_ZIP_EXTRA_BUILDS names further Windows
#     build directories (the 32-bit build) whose programs go into the same
#     ZIP.
set(DOVRELIN_ZIP_EXTRA_BUILDS "" CACHE STRING
  "Windows: other build directories whose programs go into the ZIP too")

set(CPACK_PACKAGE_NAME dovrelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dovrelin developers")
set(CPACK_PACKAGE_CONTACT "Dovrelin developers <maintainers@dovrelin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "user administration for the hosts of the Ferrox FTP server")
set(CPACK_PACKAGE_DESCRIPTION
  "Dovrelin adds, modifies, deletes and lists the user accounts of the Ferrox
FTP server's hosts, changes flags and limits of all users of a host at once,
and runs such commands from files or standard input. On Linux the server's
registry configuration is kept in an embedded SQLite store; dovrelin-reg
imports and exports it as .reg text, and dovrelin-auth-sqlite keeps a host's
users in an SQLite database.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dovrelin-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};dovrelin;ALL;/")
  foreach(build ${DOVRELIN_ZIP_EXTRA_BUILDS})
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};dovrelin;ALL;/")
  endforeach()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(DOVRELIN_PACKAGE)
    # The store's directory: root's, mode 0700 (the store holds password
    # encodings). Absolute, so the package is made with DESTDIR.
    set(CPACK_SET_DESTDIR ON)
    install(DIRECTORY DESTINATION /var/lib/dovrelin
      DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    # What Debian wants in every package's documentation directory.
    set(_debian ${CMAKE_BINARY_DIR}/debian)
    file(MAKE_DIRECTORY ${_debian})
    add_custom_command(OUTPUT ${_debian}/changelog.gz
      COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/cmake/packaging/changelog > ${_debian}/changelog.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/packaging/changelog VERBATIM)
    add_custom_target(dovrelin_debian_changelog ALL DEPENDS ${_debian}/changelog.gz)
    install(FILES ${_debian}/changelog.gz ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The library's SONAME for packages built against it (shlibs), and the
    # ldconfig trigger, in place of the maintainer scripts CPack would write.
    file(WRITE ${_debian}/shlibs
      "libdovrelin-auth-sqlite ${DOVRELIN_AUTH_SQLITE_SOVERSION} dovrelin (>= ${PROJECT_VERSION})\n"
      "libdovrelin-auth-odbc ${DOVRELIN_AUTH_SQLITE_SOVERSION} dovrelin (>= ${PROJECT_VERSION})\n")
    file(WRITE ${_debian}/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_debian}/shlibs;${_debian}/triggers")
  endif()
endif()

include(CPack)
