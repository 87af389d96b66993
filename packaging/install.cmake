# Installation and packages. Each platform gets the layout its users
# expect: Unix folders and a Debian package on Linux, a flat folder on
# Windows, the layout of DOS package tools on MS-DOS, and the page with its
# texts for the web. Every archive carries the licence.
set(CMAKE_INSTALL_DOCDIR share/doc/kalstern)
include(GNUInstallDirs)
# Folders in the archives get the same mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page as plain text, for the archives.
find_program(GROFF_PROGRAM groff)
if(GROFF_PROGRAM)
  add_custom_command(
    OUTPUT KALSTERN.1.txt
    COMMAND ${GROFF_PROGRAM} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/KALSTERN.1
            > KALSTERN.1.txt
    DEPENDS doc/KALSTERN.1
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS KALSTERN.1.txt)
else()
  message(WARNING "groff not found: the manual page is not installed as text")
endif()

# `name` in the build folder as a plain ASCII text file made from `source`,
# with CR LF line breaks (for MS-DOS and Windows), or LF ones when LF is
# given.
function(kalstern_text_file name source)
  set(line_end CRLF)
  if(ARGN STREQUAL "LF")
    set(line_end LF)
  endif()
  add_custom_command(
    OUTPUT ${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${PROJECT_BINARY_DIR}/${name}
            -DLINE_END=${line_end} -P ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake
    VERBATIM)
  string(REPLACE "." "_" target text_${name})
  add_custom_target(${target} ALL DEPENDS ${name})
endfunction()

# README.TXT in the build folder: the readme for `platform`'s users, made
# from the one source all the platforms' readmes share.
function(kalstern_readme platform)
  set(source ${PROJECT_SOURCE_DIR}/doc/README.platform)
  add_custom_command(
    OUTPUT README.TXT
    COMMAND ${CMAKE_COMMAND} -DPLATFORM=${platform} -DIN=${source}
            -DOUT=${PROJECT_BINARY_DIR}/README.TXT -P ${PROJECT_SOURCE_DIR}/cmake/readme.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/readme.cmake
            ${PROJECT_SOURCE_DIR}/cmake/text_file.cmake
    VERBATIM)
  add_custom_target(readme ALL DEPENDS README.TXT)
endfunction()

if(KALSTERN_PLATFORM STREQUAL "dos")
  # APPINFO/, BIN/ and DOC/KALSTERN/, 8.3 names, CR LF texts.
  configure_file(packaging/msdos/KALSTERN.LSM.in KALSTERN.LSM.lf @ONLY)
  kalstern_text_file(KALSTERN.LSM ${PROJECT_BINARY_DIR}/KALSTERN.LSM.lf)
  kalstern_text_file(LICENSE.TXT ${PROJECT_SOURCE_DIR}/LICENSE)
  kalstern_readme(msdos)
  install(TARGETS KALSTERN RUNTIME DESTINATION BIN)
  install(FILES ${PROJECT_BINARY_DIR}/KALSTERN.LSM DESTINATION APPINFO)
  install(FILES doc/KALSTERN.TXT ${PROJECT_BINARY_DIR}/README.TXT ${PROJECT_BINARY_DIR}/LICENSE.TXT
          DESTINATION DOC/KALSTERN)
  # The manual as MS-DOS users need it, not the Linux manual page.
  kalstern_text_file(KALSTERN.MAN ${PROJECT_SOURCE_DIR}/doc/KALSTERN.DOS)
  install(FILES ${PROJECT_BINARY_DIR}/KALSTERN.MAN DESTINATION DOC/KALSTERN)
elseif(KALSTERN_PLATFORM STREQUAL "web")
  # The page, which holds everything, and its texts.
  kalstern_text_file(LICENSE.TXT ${PROJECT_SOURCE_DIR}/LICENSE)
  kalstern_readme(web)
  install(FILES ${PROJECT_BINARY_DIR}/KALSTERN.html ${PROJECT_BINARY_DIR}/README.TXT
                ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
elseif(KALSTERN_PLATFORM STREQUAL "windows")
  # One flat folder: the program and its texts.
  kalstern_text_file(LICENSE.TXT ${PROJECT_SOURCE_DIR}/LICENSE)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    kalstern_readme(windows32)
  else()
    kalstern_readme(windows)
  endif()
  install(TARGETS KALSTERN RUNTIME DESTINATION .)
  install(FILES doc/KALSTERN.TXT ${PROJECT_BINARY_DIR}/README.TXT ${PROJECT_BINARY_DIR}/LICENSE.TXT
          DESTINATION .)
else()
  # The command is `kalstern`, with `KALSTERN` beside it, and so is its
  # manual page; the build folder's KALSTERN stays as it is. The installed
  # program is stripped, of the comment and note sections too.
  add_custom_command(
    OUTPUT kalstern
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment --remove-section=.note
            $<TARGET_FILE:KALSTERN> kalstern
    DEPENDS KALSTERN
    VERBATIM)
  add_custom_target(installed_program ALL DEPENDS kalstern)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/links)
  file(CREATE_LINK kalstern ${PROJECT_BINARY_DIR}/links/KALSTERN SYMBOLIC)
  file(CREATE_LINK kalstern.1 ${PROJECT_BINARY_DIR}/links/KALSTERN.1 SYMBOLIC)
  file(CREATE_LINK kalstern.1.gz ${PROJECT_BINARY_DIR}/links/KALSTERN.1.gz SYMBOLIC)
  kalstern_text_file(KALSTERN.TXT ${PROJECT_SOURCE_DIR}/doc/KALSTERN.TXT LF)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/kalstern ${PROJECT_BINARY_DIR}/links/KALSTERN
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

  # `cmake --install` and the .tar.gz: the manual page and the documents.
  configure_file(doc/KALSTERN.1 kalstern.1 COPYONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kalstern.1 ${PROJECT_BINARY_DIR}/links/KALSTERN.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT archive)
  install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/KALSTERN.TXT
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive)
  if(GROFF_PROGRAM)
    install(FILES ${PROJECT_BINARY_DIR}/KALSTERN.1.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT archive)
  endif()
  # A program linked static carries libdeflate, whose licence asks to be
  # shipped with it: beside the program's own, and in the Debian
  # package's copyright file.
  set(carries_libdeflate OFF)
  if(KALSTERN_MEMBERS STREQUAL "libdeflate" AND LIBDEFLATE_LIBRARY MATCHES "[.]a$")
    set(carries_libdeflate ON)
    install(FILES packaging/LICENSE.libdeflate DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT archive)
  endif()

  # The Debian package: the manual page compressed, a copyright file, a
  # changelog and the lintian overrides, as Debian asks.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  foreach(compressed kalstern.1 changelog)
    if(compressed STREQUAL "changelog")
      set(source ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
    else()
      set(source ${PROJECT_SOURCE_DIR}/doc/KALSTERN.1)
    endif()
    add_custom_command(
      OUTPUT debian/${compressed}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory debian
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > debian/${compressed}.gz
      DEPENDS ${source}
      VERBATIM)
  endforeach()
  add_custom_target(debian_files ALL DEPENDS debian/kalstern.1.gz debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/kalstern.1.gz ${PROJECT_BINARY_DIR}/links/KALSTERN.1.gz
          DESTINATION share/man/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  set(copyright ${PROJECT_BINARY_DIR}/debian/copyright)
  file(READ packaging/debian/copyright copyright_text)
  if(carries_libdeflate)
    file(READ packaging/debian/copyright-static more_text)
    string(APPEND copyright_text "${more_text}")
  endif()
  file(WRITE ${copyright} "${copyright_text}")
  install(FILES ${copyright} ${PROJECT_BINARY_DIR}/debian/changelog.gz
                README.md ${PROJECT_BINARY_DIR}/KALSTERN.TXT
          DESTINATION share/doc/kalstern COMPONENT debian EXCLUDE_FROM_ALL)
  # A cross-built program linked static has overrides of its own.
  set(overrides ${PROJECT_BINARY_DIR}/debian/lintian-overrides)
  file(READ packaging/debian/lintian-overrides override_text)
  if(KALSTERN_DEBIAN_ARCHITECTURE)
    file(READ packaging/debian/lintian-overrides-static more_text)
    string(APPEND override_text "${more_text}")
  endif()
  file(WRITE ${overrides} "${override_text}")
  install(FILES ${overrides} DESTINATION share/lintian/overrides
          RENAME kalstern COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME KALSTERN)
set(CPACK_PACKAGE_VENDOR "KALSTERN")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Patcher for MS-DOS game executables")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(KALSTERN_PLATFORM STREQUAL "dos")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME msdos)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(KALSTERN_PLATFORM STREQUAL "web")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kalstern-${PROJECT_VERSION}-web)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(KALSTERN_PLATFORM STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
  set(KALSTERN_WINDOWS_NAME windows-x86_64 CACHE STRING "The Windows archive's system name")
  set(CPACK_SYSTEM_NAME ${KALSTERN_WINDOWS_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # One package each, from the components that suit it (see
  # packaging/cpack_options.cmake).
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
  set(CPACK_DEBIAN_PACKAGE_NAME kalstern)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(KALSTERN_DEBIAN_ARCHITECTURE)
    # A cross-built program, linked static: no libraries to depend on.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KALSTERN_DEBIAN_ARCHITECTURE})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_SYSTEM_NAME Linux-${KALSTERN_DEBIAN_ARCHITECTURE})
  elseif(NOT KALSTERN_STATIC)
    # Linked dynamic, as Debian's package is: its archive is named apart
    # from the release's, whose program is linked static.
    set(CPACK_SYSTEM_NAME Linux-dynamic)
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KALSTERN developers <developers@kalstern.invalid>")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "KALSTERN patches MS-DOS game executables so that they run natively under
MS-DOS on Pallidor Tarvex chips. It finds the vendor identifier in the
game's EXE, overwrites the device identifier in front of it in place, and
reports each step. It changes at most four bytes of the file; --check shows
what a patch would do, and --undo steps back from one.")
endif()
include(CPack)
