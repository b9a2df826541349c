# Run by CPack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS):
# CPack gives every package that holds a shared library a postinst and a
# postrm that call ldconfig, which Debian replaces by the ldconfig trigger
# (cmake/packaging/triggers). This takes those two scripts out of the
# library packages again; the packages are rebuilt with dpkg-deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^libdovrelin-auth-[a-z]+[0-9]+_.*\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
