# Writes IN to OUT as a plain-text file: nothing but printable ASCII, tabs
# and line breaks, which TYPE and EDIT show as written, with CR LF line
# breaks for MS-DOS and Windows (the default, LINE_END=CRLF) or LF ones for
# Unix (LINE_END=LF). Fails on any other byte.
#   cmake -DIN=file -DOUT=file [-DLINE_END=LF] -P text_file.cmake
file(READ "${IN}" text HEX)
# Bytes 0x80 and above, and control characters other than tab, LF and CR.
string(REGEX MATCH "^(..)*([89a-f].|0[0-8bcef]|1.|7f)" bad "${text}")
if(bad)
  message(FATAL_ERROR "${IN}: not plain ASCII text")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT LINE_END STREQUAL "LF")
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
