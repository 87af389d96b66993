# Builds every platform's package from SOURCE, each with its own preset,
# and gathers them in OUT with a SHA256SUMS file. Every time recorded in
# the packages is SOURCE_DATE_EPOCH: the environment's, or else the time of
# the source's last commit, so that two builds of one commit, in any
# folders and at any times, give the same bytes.
#   cmake -DSOURCE=folder -DOUT=folder -P release_files.cmake
cmake_minimum_required(VERSION 3.25)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} log -1 --format=%ct WORKING_DIRECTORY ${SOURCE}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  endif()
  if(NOT GIT_PROGRAM OR failed OR epoch STREQUAL "")
    message(FATAL_ERROR "release files: set SOURCE_DATE_EPOCH, or build from a git checkout")
  endif()
endif()
message(STATUS "release files: SOURCE_DATE_EPOCH=${epoch}")

# Each workflow builds its platform from scratch, with warnings as errors,
# under one umask (the Debian package's members keep the modes the files
# were made with); the outer build's make settings stay out of it.
set(run sh -c "umask 022 && exec \"$@\"" sh ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
        --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=DESTDIR)
set(packages
  # The Linux archive's program is linked static; Debian's package's is not.
  "linux-static|build/linux-static/packages|KALSTERN-*-Linux.tar.gz"
  "package|build/release/packages|kalstern_*_amd64.deb"
  "arm64|build/arm64/packages|KALSTERN-*-Linux-arm64.tar.gz|kalstern_*_arm64.deb"
  "armel|build/armel/packages|KALSTERN-*-Linux-armel.tar.gz|kalstern_*_armel.deb"
  "windows|build/windows/packages|KALSTERN-*-windows-x86_64.zip"
  "windows-i686|build/windows-i686/packages|KALSTERN-*-windows-i686.zip"
  "dos|build/dos/packages|KALSTERN-*-msdos.zip"
  "web|build/web/packages|kalstern-*-web.zip")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
# The platforms are built side by side: one command each, all started at
# once, each writing what it prints to a log of its own.
set(commands "")
set(workflows "")
foreach(entry IN LISTS packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(POP_FRONT fields workflow folder)
  string(REGEX REPLACE "^package$" "release" preset "${workflow}")
  file(REMOVE_RECURSE ${SOURCE}/${folder})
  file(MAKE_DIRECTORY ${SOURCE}/build)
  set(log ${SOURCE}/build/release-files-${workflow}.log)
  list(APPEND workflows ${workflow})
  list(APPEND commands COMMAND ${run} sh -c
    "exec >\"$0\" 2>&1 && \"$1\" --preset \"$2\" -DKALSTERN_WERROR=ON && \"$1\" --workflow --preset \"$3\""
    ${log} ${CMAKE_COMMAND} ${preset} ${workflow})
endforeach()
execute_process(${commands} WORKING_DIRECTORY ${SOURCE} RESULTS_VARIABLE results)
foreach(workflow result IN ZIP_LISTS workflows results)
  if(NOT result EQUAL 0)
    file(READ ${SOURCE}/build/release-files-${workflow}.log printed)
    message(FATAL_ERROR "release files: ${workflow} failed (${result}):\n${printed}")
  endif()
endforeach()
foreach(entry IN LISTS packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(POP_FRONT fields workflow folder)
  foreach(pattern IN LISTS fields)
    file(GLOB made ${SOURCE}/${folder}/${pattern})
    if(NOT made)
      message(FATAL_ERROR "release files: ${workflow} made no ${pattern}")
    endif()
    file(COPY ${made} DESTINATION ${OUT})
  endforeach()
endforeach()

# CPack writes the builder's user and group and the install order into
# the archives: they are packed again without them.
file(GLOB archives ${OUT}/*.tar.gz ${OUT}/*.zip)
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${run} ${SOURCE}/packaging/repack.sh ${archive} ${epoch}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB files RELATIVE ${OUT} ${OUT}/*)
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 ${OUT}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
message(STATUS "release files in ${OUT}:\n${sums}")
