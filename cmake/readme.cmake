# Writes one platform's README.TXT from the readme source: the lines outside
# any block, and the blocks from "@only P..." to "@end" whose list of
# platforms holds PLATFORM. The result must be plain ASCII with lines of
# at most 78 columns; it is written with CR LF line breaks.
#   cmake -DPLATFORM=windows -DIN=doc/README.platform -DOUT=README.TXT -P readme.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
# One block at a time: the text may hold semicolons, which lists split at.
while(text MATCHES "@only [^\n]*\n[^@]*@end\n")
  string(REGEX MATCH "@only [^\n]*\n[^@]*@end\n" block "${text}")
  string(REGEX MATCH "^@only ([^\n]*)\n" header "${block}")
  string(REPLACE " " ";" platforms "${CMAKE_MATCH_1}")
  set(kept "")
  if(PLATFORM IN_LIST platforms)
    string(REGEX REPLACE "^@only [^\n]*\n(.*)@end\n$" "\\1" kept "${block}")
  endif()
  string(REPLACE "${block}" "${kept}" text "${text}")
endwhile()
if(text MATCHES "@only|@end")
  message(FATAL_ERROR "${IN}: a block without its end, or holding an @")
endif()
string(REPEAT "[^\n]" 79 too_long)
if(text MATCHES "(^|\n)(${too_long}[^\n]*)")
  message(FATAL_ERROR "${IN}: a line for ${PLATFORM} is wider than 78 columns: ${CMAKE_MATCH_2}")
endif()
file(WRITE "${OUT}.lf" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${OUT}.lf -DOUT=${OUT} -P
                        ${CMAKE_CURRENT_LIST_DIR}/text_file.cmake RESULT_VARIABLE failed)
file(REMOVE "${OUT}.lf")
if(failed)
  message(FATAL_ERROR "${IN}: not plain ASCII")
endif()
