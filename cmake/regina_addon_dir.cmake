# Where Regina looks for external function packages: lib<module>.so in its
# add-on directory, before the loader's search path, so a copy installed
# there needs no environment variable and no ldconfig.
#
# The directory is <libdir of libregina>/regina-rexx/<version>. It is split
# into Regina's prefix (/usr on Debian) and the part below it, so that
# `cmake --install build --prefix DIR` installs under DIR like any CMake
# project, while the default prefix is Regina's own and a plain
# `cmake --install build` lands where Regina finds the package.

execute_process(COMMAND regina-config --version
                OUTPUT_VARIABLE ZU_REGINA_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE regina_config_failed)
if(regina_config_failed OR NOT ZU_REGINA_VERSION)
  set(ZU_REGINA_VERSION 3.6)
endif()

get_filename_component(regina_library_dir ${REGINA_LIBRARY} DIRECTORY)
get_filename_component(regina_library_dir ${regina_library_dir} REALPATH)
# Where this machine's Regina looks: the tests that install a copy use it.
set(ZU_REGINA_ADDON_DIR "${regina_library_dir}/regina-rexx/${ZU_REGINA_VERSION}")

if(regina_library_dir MATCHES "^(.*)/lib(32|64)?(/[^/]+)?$")
  set(ZU_REGINA_PREFIX "${CMAKE_MATCH_1}")
  if(ZU_REGINA_PREFIX STREQUAL "")
    set(ZU_REGINA_PREFIX "/")
  endif()
  file(RELATIVE_PATH regina_addon_below_prefix "${ZU_REGINA_PREFIX}" "${ZU_REGINA_ADDON_DIR}")
else()
  # A layout without a lib directory: install to the absolute path, which
  # --prefix cannot move.
  set(ZU_REGINA_PREFIX "/usr")
  set(regina_addon_below_prefix "${ZU_REGINA_ADDON_DIR}")
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${ZU_REGINA_PREFIX}" CACHE PATH
      "Install prefix (Regina's own by default, so it finds the package)" FORCE)
endif()

set(ZU_INSTALL_DIR "${regina_addon_below_prefix}" CACHE STRING
    "Where cmake --install puts libzuvovade.so: relative to the install prefix, or absolute")
