# The files that go with every installed copy, by cmake --install and in the
# Debian package alike: the license as Debian's machine-readable copyright
# file, and the changelog. ZU_RELEASE_VERSION and ZU_RELEASE_DATE, the
# version and date of the changelog's latest entry, are set for the manual
# page and the package.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/packaging/changelog")

# The copyright file, its notice and license text taken from LICENSE so that
# the two never differ. Debian calls the MIT license "Expat".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "LICENSE holds no line 'Copyright (c) YEAR HOLDER'")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" grant_start)
if(grant_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no MIT license text")
endif()
string(SUBSTRING "${license}" ${grant_start} -1 license_text)
string(STRIP "${license_text}" license_text)
# A field's text goes on in lines that start with a blank; "." stands for an
# empty line.
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/copyright" @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @copyright_holder@
License: Expat
 @license_text@
")

# The latest entry of the changelog: "zuvovade (1.1.0) unstable; ..." and
# its trailer " -- NAME <ADDRESS>  Thu, 17 Dec 2026 12:00:00 +0000".
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_heads
     REGEX "^[a-z0-9.+-]+ \\(|^ -- ")
list(GET changelog_heads 0 latest_head)
list(GET changelog_heads 1 latest_trailer)
if(NOT latest_head MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog does not start with an entry")
endif()
set(ZU_RELEASE_VERSION "${CMAKE_MATCH_1}")
if(NOT latest_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: no date in '${latest_trailer}'")
endif()
set(day "${CMAKE_MATCH_1}")
set(year "${CMAKE_MATCH_3}")
list(FIND "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec" "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${day}" day_digits)
if(day_digits EQUAL 1)
  set(day "0${day}")
endif()
if(month LESS 10)
  set(month "0${month}")
endif()
set(ZU_RELEASE_DATE "${year}-${month}-${day}")

# Compressed as Debian ships changelogs: most, and without a name or time
# in the header, so that two builds give the same bytes.
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/changelog.gz"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/packaging/changelog"
          "${CMAKE_BINARY_DIR}/changelog"
  COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/changelog"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/changelog.gz")

install(FILES "${CMAKE_BINARY_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
