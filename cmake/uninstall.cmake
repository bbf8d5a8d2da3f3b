# Removes the files listed in MANIFEST (install_manifest.txt, written by the
# last cmake --install of the build), then the package's own directories
# they leave empty. Run by the uninstall target.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run cmake --install first)")
endif()

file(STRINGS "${MANIFEST}" installed_files)
set(parents "")
foreach(file IN LISTS installed_files)
  if(IS_SYMLINK "$ENV{DESTDIR}${file}" OR EXISTS "$ENV{DESTDIR}${file}")
    message(STATUS "Removing $ENV{DESTDIR}${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
    if(EXISTS "$ENV{DESTDIR}${file}")
      message(FATAL_ERROR "Could not remove $ENV{DESTDIR}${file}")
    endif()
  else()
    message(STATUS "Already gone: $ENV{DESTDIR}${file}")
  endif()
  get_filename_component(parent "${file}" DIRECTORY)
  list(APPEND parents "${parent}")
endforeach()

# Only directories that belong to the package (share/doc/zuvovade, its
# examples and docs) are removed, and only when empty: the add-on directory,
# the manual page's directory and the prefix belong to others.
list(REMOVE_DUPLICATES parents)
list(SORT parents ORDER DESCENDING)
foreach(dir IN LISTS parents)
  while(dir MATCHES "/zuvovade(/examples|/docs)?$")
    file(GLOB left "$ENV{DESTDIR}${dir}/*" "$ENV{DESTDIR}${dir}/.*")
    if(left OR NOT IS_DIRECTORY "$ENV{DESTDIR}${dir}")
      break()
    endif()
    message(STATUS "Removing empty $ENV{DESTDIR}${dir}")
    file(REMOVE_RECURSE "$ENV{DESTDIR}${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
