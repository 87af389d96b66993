# The documents agree with the program and the page where a script can
# tell: each platform's readme (made from doc/README.platform as the
# packages make it) names the temporary name its platform's backup is
# written under, and no other platform's; the verdict words each document
# lists are the program's own (src/survey/survey_writer.cpp) or, in the
# page's readme, the page's (src/web/page.js), and the lists of the
# program's words leave none out; no count reads "1 files" or "1 folders".
#   cmake -DSOURCE=repository -DWORK=folder -P docs_test.cmake
cmake_minimum_required(VERSION 3.25)

set(faults 0)
macro(fault text)
  message("docs: ${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# The lines of a text file, CR LF or LF, as a list (semicolons kept out).
function(read_lines file variable)
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
foreach(platform windows windows32 msdos web)
  execute_process(COMMAND ${CMAKE_COMMAND} -DPLATFORM=${platform}
                          -DIN=${SOURCE}/doc/README.platform -DOUT=${WORK}/README-${platform}.TXT
                          -P ${SOURCE}/cmake/readme.cmake RESULT_VARIABLE failed)
  if(failed)
    fault("the ${platform} readme could not be made")
  endif()
  file(READ ${WORK}/README-${platform}.TXT readme_${platform})
endforeach()
file(READ ${SOURCE}/doc/KALSTERN.TXT notes)
file(READ ${SOURCE}/doc/KALSTERN.DOS dos_manual)
file(READ ${SOURCE}/doc/KALSTERN.1 manual)
file(READ ${SOURCE}/README.md readme_md)

# The temporary names, as each platform's layer makes them: GAME.$$$ on
# MS-DOS, GAME.BAK. with the process's number in hexadecimal and ~ on
# Windows, no name (or GAME.BAK. and six letters) on Linux.
file(READ ${SOURCE}/src/platform/dos/dos.cpp dos_layer)
file(READ ${SOURCE}/src/platform/windows/windows.cpp windows_layer)
file(READ ${SOURCE}/src/platform/posix/posix.cpp posix_layer)
if(NOT dos_layer MATCHES "\"\\.\\$\\$\\$\"")
  fault("the MS-DOS layer no longer writes a backup as NAME.$$$: say what it does")
endif()
if(NOT windows_layer MATCHES "L\"\\.%lx~\"")
  fault("the Windows layer no longer writes a backup as NAME.BAK.<hex>~: say what it does")
endif()
if(NOT posix_layer MATCHES "O_TMPFILE" OR NOT posix_layer MATCHES "\"%s\\.XXXXXX\"")
  fault("the Linux layer no longer writes a backup unnamed or as NAME.XXXXXX: say what it does")
endif()
set(dos_name "GAME\\.\\$\\$\\$")
set(windows_name "GAME\\.BAK\\.[0-9a-f]+~")
set(linux_name "GAME\\.BAK\\. and six letters")
function(check_names what text given refused)
  foreach(name IN LISTS given)
    if(NOT text MATCHES "${name}")
      fault("${what} does not name the backup's temporary name there (${name})")
    endif()
  endforeach()
  foreach(name IN LISTS refused)
    if(text MATCHES "${name}")
      fault("${what} names another platform's temporary name for the backup (${name})")
    endif()
  endforeach()
endfunction()
check_names("the MS-DOS readme" "${readme_msdos}" "${dos_name}" "${windows_name}")
check_names("the Windows readme" "${readme_windows}" "${windows_name}" "${dos_name}")
check_names("the 32-bit Windows readme" "${readme_windows32}" "${windows_name}" "${dos_name}")
check_names("the page's readme (the page makes no backup)" "${readme_web}" ""
            "${dos_name};GAME\\.BAK\\.")
check_names("KALSTERN.TXT, in every archive" "${notes}"
            "${dos_name};${windows_name};no name at all" "")
check_names("the MS-DOS manual" "${dos_manual}" "${dos_name}" "${windows_name}")
check_names("the manual page" "${manual}" "without a name;GAME\\.BAK\\. and six letters"
            "\\$\\$\\$")
check_names("README.md" "${readme_md}" "under no name;${dos_name};GAME\\.BAK\\.`? and six" "")

# The program's verdict words: each with a line of its own, and each the
# JSON records and the counts name.
file(READ ${SOURCE}/src/survey/survey_writer.cpp writer)
string(REGEX MATCH "verdict_words words\\[verdict_count\\] = {([^;]*)};" table "${writer}")
string(REGEX MATCHALL "{(\"\\\\n[a-z-]+ \\+\"|nullptr), (\"[^\"]*\"|nullptr), \"[a-z-]+\""
       rows "${CMAKE_MATCH_1}")
set(line_words "")
set(program_words "")
foreach(row IN LISTS rows)
  if(row MATCHES "^{\"\\\\n([a-z-]+) \\+\"")
    list(APPEND line_words ${CMAKE_MATCH_1})
  endif()
  string(REGEX MATCH "\"([a-z-]+)\"$" word "${row}")
  list(APPEND program_words ${CMAKE_MATCH_1})
endforeach()
list(LENGTH program_words count)
if(count LESS 10 OR NOT "patchable" IN_LIST line_words)
  fault("the program's verdict words were not found in survey_writer.cpp (${program_words})")
endif()

# The page's: the first and second of each pair in its table.
file(READ ${SOURCE}/src/web/page.js script)
string(REGEX MATCH "const surveyVerdicts = \\[([^;]*)\\];" found "${script}")
string(REGEX MATCHALL "\\[\"[a-z-]+\", \"[^\"]+\"\\]" pairs "${CMAKE_MATCH_1}")
set(page_words "")
foreach(pair IN LISTS pairs)
  string(REGEX MATCH ", \"([^\"]+)\"\\]" shown "${pair}")
  list(APPEND page_words "${CMAKE_MATCH_1}")
endforeach()
if(NOT "Can be patched" IN_LIST page_words)
  fault("the page's verdict words were not found in page.js (${page_words})")
endif()

# The lists of verdict lines ("    patchable +N NAME   ...") in the
# command line's texts: each word the program's, none left out.
function(check_line_list what file)
  read_lines(${file} lines)
  set(listed "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ +([a-z][a-z-]*) \\+N NAME")
      list(APPEND listed ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(word IN LISTS listed)
    if(NOT word IN_LIST line_words)
      fault("${what} lists the verdict ${word}, which the program does not print")
    endif()
  endforeach()
  foreach(word IN LISTS line_words)
    if(NOT word IN_LIST listed)
      fault("${what} leaves out the verdict ${word}")
    endif()
  endforeach()
endfunction()
check_line_list("KALSTERN.TXT" ${SOURCE}/doc/KALSTERN.TXT)
check_line_list("the MS-DOS manual" ${SOURCE}/doc/KALSTERN.DOS)

# README.md's tables of verdicts: each word the program's, and together
# every one of them but no-vendor (which only --all writes, in JSON).
read_lines(${SOURCE}/README.md lines)
# (The table of JSON records' types names verdict, ended and counts too.)
set(tabled "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\| `([a-z][a-z-]*)` \\| ")
    set(word ${CMAKE_MATCH_1})
    if(word IN_LIST program_words)
      list(APPEND tabled ${word})
    elseif(NOT word MATCHES "^(type|verdict|ended|counts)$")
      fault("README.md's tables give the verdict ${word}, which the program does not have")
    endif()
  endif()
endforeach()
foreach(word IN LISTS program_words)
  if(NOT word STREQUAL "no-vendor" AND NOT word IN_LIST tabled)
    fault("README.md's tables of verdicts leave out ${word}")
  endif()
  if(NOT readme_md MATCHES "`${word}`")
    fault("README.md never names the verdict ${word}")
  endif()
endforeach()

# The manual page names each verdict with a line.
foreach(word IN LISTS line_words)
  string(REPLACE "-" "\\\\-" roff "${word}")
  if(NOT manual MATCHES "\n\\.B ${roff}\n")
    fault("the manual page leaves out the verdict ${word}")
  endif()
endforeach()

# The page's readme lists the page's words, as the page shows them, and
# no list of the program's.
read_lines(${WORK}/README-web.TXT lines)
set(heading "")
set(shown "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Z][A-Z ]+)$")
    set(heading "${CMAKE_MATCH_1}")
  endif()
  if(heading STREQUAL "WHICH FILE TO PATCH" AND line MATCHES "^    ([^ ].*)$")
    list(APPEND shown "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "^ +([a-z][a-z-]*)( \\+N|   )" AND CMAKE_MATCH_1 IN_LIST line_words)
    fault("the page's readme lists the program's verdict ${CMAKE_MATCH_1}, which the page "
          "does not show")
  endif()
endforeach()
# (A path that names nothing, "Not found", never comes from what a page
# is given.)
list(REMOVE_ITEM page_words "Not found")
foreach(words IN LISTS page_words)
  if(NOT words IN_LIST shown)
    fault("the page's readme does not list the page's verdict \"${words}\"")
  endif()
endforeach()
foreach(words IN LISTS shown)
  if(NOT words IN_LIST page_words)
    fault("the page's readme lists \"${words}\", which the page does not show")
  endif()
endforeach()
# And explains no exit status, which means nothing in a page, under no
# heading left empty.
if(readme_web MATCHES "\n    0    ")
  fault("the page's readme explains the exit statuses, which mean nothing in a page")
endif()
string(REPLACE "\r\n" "\n" web_text "${readme_web}")
if(web_text MATCHES "\n([A-Z][A-Z ]+)\n-+\n\n+[A-Z][A-Z ]+\n-+\n")
  fault("the page's readme has an empty heading: ${CMAKE_MATCH_1}")
endif()

# Counts as the program words them.
foreach(document readme_windows readme_windows32 readme_msdos readme_web notes dos_manual manual
                 readme_md)
  if(${document} MATCHES "[^0-9]1 (files|folders|bytes)[^a-z]")
    fault("${document} says \"1 ${CMAKE_MATCH_1}\": the program says 1 file, 1 folder, 1 byte")
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "docs: ${faults} places where the documents disagree")
endif()
