# Run by cpack after it wrote the packages (CPACK_POST_BUILD_SCRIPTS): writes the package prandle
# again without the postinst and postrm that CPack adds to a package holding a library in
# /usr/lib. The ldconfig trigger refreshes the loader's cache instead, and without a postrm
# `dpkg -r` leaves nothing of the package behind. Packages of other generators pass untouched.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^prandle_.*\\.deb$")
    continue()
  endif()
  if(NOT CPACK_PRANDLE_DEB_BUILDFLAGS)
    message(WARNING "the build is not configured with -DPRANDLE_DEB_BUILDFLAGS=ON: the packages "
                    "lack the distribution's hardening flags")
  endif()
  find_program(DPKG_DEB dpkg-deb REQUIRED)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  # CPack's compression, and root as the owner of every file whoever builds.
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
