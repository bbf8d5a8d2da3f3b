# The Debian package, built by scripts/package with `cpack -G DEB`: the
# library in Regina's add-on directory, README and examples under
# /usr/share/doc/zuvovade.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvovade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Maildir functions for Regina REXX")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "An external function package for the Regina REXX interpreter: count the
messages of a Maildir, list their unique identifiers, read headers and
messages into stem variables, copy messages out, deliver new ones and
delete messages. A procedure loads it with
call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'")
set(ZU_PACKAGE_MAINTAINER "zuvovade developers <zuvovade@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ZU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZU_REGINA_PREFIX}")
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps adds the C++ runtime and libc; the add-on directory is named
# after Regina's version, so the package fits that version only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" regina_major_minor "${ZU_REGINA_VERSION}")
math(EXPR regina_next_minor "${CMAKE_MATCH_2} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libregina3 (>= ${regina_major_minor}), libregina3 (<< ${CMAKE_MATCH_1}.${regina_next_minor})")
include(CPack)
