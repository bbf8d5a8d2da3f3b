# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE).
#
# The Depends field names each library once: dpkg-shlibdeps finds what the
# built library needs, Regina's library left out, since the package gives
# libregina3 as the version range its add-on directory belongs to
# (CPACK_ZU_REGINA_DEPENDS); with both, libregina3 would be named three times.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(NOT CPACK_ZU_RELEASE_VERSION STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "The package is version ${CPACK_PACKAGE_VERSION}, but the latest entry "
                      "of packaging/changelog is ${CPACK_ZU_RELEASE_VERSION}: add an entry")
endif()

file(READ "${CPACK_ZU_LIBRARY_FILE}" zu_library)
# dpkg-shlibdeps wants a debian/control to read; an empty one does.
set(zu_shlibdeps_dir "${CPACK_PACKAGE_DIRECTORY}/shlibdeps")
file(MAKE_DIRECTORY "${zu_shlibdeps_dir}/debian")
file(TOUCH "${zu_shlibdeps_dir}/debian/control")
execute_process(
  COMMAND dpkg-shlibdeps -O -xlibregina3 "-e${zu_library}"
  WORKING_DIRECTORY "${zu_shlibdeps_dir}"
  OUTPUT_VARIABLE zu_shlibdeps OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE zu_shlibdeps_errors
  RESULT_VARIABLE zu_shlibdeps_failed)
if(zu_shlibdeps_failed OR NOT zu_shlibdeps MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${zu_library}: ${zu_shlibdeps_errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_ZU_REGINA_DEPENDS}, ${CMAKE_MATCH_1}")
