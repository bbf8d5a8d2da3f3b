# The Debian package, built by scripts/package with `cpack -G DEB`: the
# library in Regina's add-on directory, the manual page, and the README,
# the reference, the examples, the copyright file and the changelog under
# /usr/share/doc/zuvovade (see cmake/release_files.cmake).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvovade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Maildir functions for Regina REXX")
# Lines that start with a blank are shown as they are.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "An external function package for the Regina REXX interpreter, for
procedures that work on local mailboxes kept as Maildirs, the layout of
Postfix, Dovecot, Courier and mutt, while those use them too.
.
The thirteen core functions count the messages of a mailbox, list their
unique identifiers, tell a message's size, read its header or all its
lines into a stem variable, copy its file to a path, deliver a mail file
as a new message, and delete a message right after retrieving it. The
eleven added ones delete, move and flag messages, list every message of a
mailbox (size, flags, time and identifier) or the folders of a Maildir in
one call, create mailboxes, and tell the package's version and why the
last call failed.
.
A procedure loads the package with
  call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
  call ZuMailLoadFuncs
The manual page zuvovade(3rexx) is the reference; example procedures,
among them a POP3 service for fetchmail over ssh, are in
/usr/share/doc/zuvovade/examples.")
set(ZU_PACKAGE_MAINTAINER "zuvovade developers <zuvovade@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ZU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZU_REGINA_PREFIX}")
set(CPACK_STRIP_FILES ON)

# Depends: one entry per library, made by cmake/debian_depends.cmake when
# cpack runs. The add-on directory is named after Regina's version, so the
# package fits that version only: libregina3 is given as that range, and
# dpkg-shlibdeps adds the C and C++ runtimes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" regina_major_minor "${ZU_REGINA_VERSION}")
math(EXPR regina_next_minor "${CMAKE_MATCH_2} + 1")
set(CPACK_ZU_REGINA_DEPENDS
    "libregina3 (>= ${regina_major_minor}), libregina3 (<< ${CMAKE_MATCH_1}.${regina_next_minor})")
set(CPACK_ZU_LIBRARY_FILE "${CMAKE_BINARY_DIR}/package_library.txt")
file(GENERATE OUTPUT "${CPACK_ZU_LIBRARY_FILE}" CONTENT "$<TARGET_FILE:zuvovade>")
set(CPACK_ZU_RELEASE_VERSION "${ZU_RELEASE_VERSION}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/debian_depends.cmake")
include(CPack)
