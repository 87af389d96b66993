# Per-package choices, read by CPack for each generator: the .tar.gz holds
# what `cmake --install` installs, the Debian package the program and the
# files Debian asks for, with the program stripped.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_COMPONENTS_ALL program archive)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
