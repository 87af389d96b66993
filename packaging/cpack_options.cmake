# Per-package choices, read by CPack for each generator: the .tar.gz holds
# what `cmake --install` installs, the Debian package the program and the
# files Debian asks for.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
else()
  set(CPACK_COMPONENTS_ALL program archive)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
