# Packages, made by CPack from the install rules ("cpack" in the build
# directory):
#   - elsewhere than Windows, Debian packages: dovrelin (the programs, the
#     manual pages and the documentation; its maintainer scripts make the
#     store's directory /var/lib/dovrelin, root's with mode 0700, and remove
#     it on purge), libdovrelin-auth-sqlite0 and libdovrelin-auth-odbc0 (one
#     per library, named after its SONAME) and libdovrelin-auth-dev (the
#     header and the .so links), with dependencies that dpkg-shlibdeps
#     computes from the binaries. Configure with -DCMAKE_INSTALL_PREFIX=/usr
#     -DDOVRELIN_PACKAGE=ON (scripts/package-deb.sh, which also applies
#     Debian's hardening flags).
#   - on Windows, a ZIP: the programs in a folder per processor (x64, x86)
#     and the doc folder, signed when DOVRELIN_SIGN_PFX names a certificate
#     (scripts/sign-windows.sh). DOVRELIN_ZIP_EXTRA_BUILDS names further Windows
#     build directories (the 32-bit build) whose programs go into the same
#     ZIP.
set(DOVRELIN_ZIP_EXTRA_BUILDS "" CACHE STRING
  "Windows: other build directories whose programs go into the ZIP too")

set(CPACK_PACKAGE_NAME dovrelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dovrelin developers")
set(CPACK_PACKAGE_CONTACT "Dovrelin developers <maintainers@dovrelin.invalid>")
set(DOVRELIN_SUMMARY "user administration for the hosts of the Ferrox FTP server")
set(CPACK_PACKAGE_DESCRIPTION
  "Dovrelin adds, modifies, deletes and lists the user accounts of the Ferrox
FTP server's hosts, changes flags and limits of all users of a host at once,
and runs such commands from files or standard input. On Linux the server's
registry configuration is kept in an embedded SQLite store; dovrelin-reg
imports and exports it as .reg text, and dovrelin-auth-sqlite keeps a host's
users in an SQLite database.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${DOVRELIN_SUMMARY}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dovrelin-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};dovrelin;ALL;/")
  foreach(build ${DOVRELIN_ZIP_EXTRA_BUILDS})
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build};dovrelin;ALL;/")
  endforeach()
  # The programs and DLLs are signed in the staging directory when a
  # certificate is given (scripts/sign-windows.sh).
  set(CPACK_DOVRELIN_SIGN_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/sign_staged.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each package's synopsis is the first line of its own description (with
  # CPACK_PACKAGE_DESCRIPTION_SUMMARY set, CPack would put that one above
  # every package's).
  # One package per install component, named as Debian names them: the
  # programs; one package per shared library, named after its SONAME; the
  # development files (the header and the plain .so names) of both.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs auth_sqlite auth_odbc dev)
  set(_so ${DOVRELIN_AUTH_SQLITE_SOVERSION})
  set(_sqlite_package libdovrelin-auth-sqlite${_so})
  set(_odbc_package libdovrelin-auth-odbc${_so})
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME dovrelin)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "${DOVRELIN_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  # The programs load a library only when a host names it.
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "${_sqlite_package}, ${_odbc_package}")
  set(CPACK_DEBIAN_AUTH_SQLITE_PACKAGE_NAME ${_sqlite_package})
  set(CPACK_DEBIAN_AUTH_SQLITE_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_AUTH_SQLITE_DESCRIPTION
    "Ferrox FTP server user library keeping users in SQLite
dovrelin-auth-sqlite is an external authentication library that a host of
the Ferrox FTP server names in its settings: it keeps the host's users in
an SQLite database, with passwords as salted hashes. Dovrelin administers
such a host's users through it.")
  set(CPACK_DEBIAN_AUTH_ODBC_PACKAGE_NAME ${_odbc_package})
  set(CPACK_DEBIAN_AUTH_ODBC_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_AUTH_ODBC_DESCRIPTION
    "Ferrox FTP server user library keeping users in ODBC databases
dovrelin-auth-odbc is an external authentication library that a host of
the Ferrox FTP server names in its settings: it keeps the host's users in
any database reached through ODBC, so that several servers share one set
of users. Dovrelin administers such a host's users through it.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdovrelin-auth-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${_sqlite_package} (= ${PROJECT_VERSION}), ${_odbc_package} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION
    "development files for Ferrox FTP server user libraries
The calling interface of the external authentication libraries that hosts
of the Ferrox FTP server name (dovrelin/auth_plugin.h), for authors of
other such libraries, and the plain names of dovrelin-auth-sqlite and
dovrelin-auth-odbc for programs linked against them.")
  # The libraries' shlibs files, from their SONAMEs.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  if(DOVRELIN_PACKAGE)
    set(CPACK_SET_DESTDIR ON)
    set(_debian ${CMAKE_BINARY_DIR}/debian)
    file(MAKE_DIRECTORY ${_debian})
    # What Debian wants in every package's documentation directory: the
    # copyright file and the change log.
    add_custom_command(OUTPUT ${_debian}/changelog.gz
      COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/cmake/packaging/changelog > ${_debian}/changelog.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/packaging/changelog VERBATIM)
    add_custom_target(dovrelin_debian_changelog ALL DEPENDS ${_debian}/changelog.gz)
    set(_debian_docs ${_debian}/changelog.gz ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright)
    install(FILES ${_debian_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
    foreach(component auth_sqlite auth_odbc dev)
      string(TOUPPER ${component} _upper)
      install(FILES ${_debian_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
        COMPONENT ${component})
    endforeach()
    # The programs' maintainer scripts: the store's directory made at
    # installation, removed with the administrator's data on purge only.
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA
      "${CMAKE_SOURCE_DIR}/cmake/packaging/postinst;${CMAKE_SOURCE_DIR}/cmake/packaging/postrm")
    # The libraries: the ldconfig trigger in place of the maintainer
    # scripts CPack would write (cmake/packaging/drop_ldconfig_scripts.cmake
    # removes those).
    set(CPACK_DEBIAN_AUTH_SQLITE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/packaging/triggers)
    set(CPACK_DEBIAN_AUTH_ODBC_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/packaging/triggers)
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/drop_ldconfig_scripts.cmake)
  endif()
endif()

include(CPack)
