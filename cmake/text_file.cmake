# Writes IN to OUT as a plain-text file for MS-DOS and Windows: CR LF line
# breaks, and nothing but printable ASCII, tabs and line breaks, which TYPE
# and EDIT show as written. Fails on any other byte.
#   cmake -DIN=file -DOUT=file -P text_file.cmake
file(READ "${IN}" text HEX)
# Bytes 0x80 and above, and control characters other than tab, LF and CR.
string(REGEX MATCH "^(..)*([89a-f].|0[0-8bcef]|1.|7f)" bad "${text}")
if(bad)
  message(FATAL_ERROR "${IN}: not plain ASCII text")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
