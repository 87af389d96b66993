# Puts the page together: PARTS/KALSTERN.html with its markers replaced by
# PARTS/page.css, PARTS/worker.js, the table of outcomes made from OUTCOMES
# (src/patch/outcome.h, by page_outcomes.cmake), PARTS/page.js and the
# bytes of MODULE in hexadecimal, written to OUT.
#   cmake -DPARTS=folder -DOUTCOMES=outcome.h -DMODULE=file.wasm -DOUT=file -P make_page.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/page_outcomes.cmake)
file(READ "${PARTS}/KALSTERN.html" page)
file(READ "${PARTS}/page.css" style)
file(READ "${PARTS}/worker.js" worker)
file(READ "${PARTS}/page.js" script)
file(READ "${MODULE}" module HEX)
page_outcomes("${OUTCOMES}" "${PARTS}/page.js" outcomes)
foreach(part style worker script outcomes)
  if("${${part}}" MATCHES "</script|@@")
    message(FATAL_ERROR "${part}: holds </script or @@, which the page cannot carry")
  endif()
endforeach()
string(REPLACE "@@STYLE@@" "${style}" page "${page}")
string(REPLACE "@@WORKER@@" "${worker}" page "${page}")
string(REPLACE "@@OUTCOMES@@" "${outcomes}" page "${page}")
string(REPLACE "@@SCRIPT@@" "${script}" page "${page}")
string(REPLACE "@@MODULE@@" "${module}" page "${page}")
file(WRITE "${OUT}" "${page}")
