# The module rewritten so that a read can pause the program while the page
# fetches the bytes, and resume it where it was (binaryen's asyncify, on the
# read import only); the scan's loops call no import and stay as they are.
find_program(WASM_OPT_PROGRAM wasm-opt REQUIRED)
add_custom_command(TARGET KALSTERN POST_BUILD
  COMMAND ${WASM_OPT_PROGRAM} $<TARGET_FILE:KALSTERN> -o $<TARGET_FILE:KALSTERN>
          --enable-simd --enable-bulk-memory --enable-sign-ext --enable-mutable-globals
          --enable-nontrapping-float-to-int -O2 --asyncify
          --pass-arg=asyncify-imports@kalstern.read --strip-debug
  VERBATIM)

# KALSTERN.html: the page's markup, style and script, the worker's script,
# the table of outcomes made from the program's and the module (in
# hexadecimal) in one file, made by make_page.cmake.
set(web_parts ${PROJECT_SOURCE_DIR}/src/web)
add_custom_command(
  OUTPUT KALSTERN.html
  COMMAND ${CMAKE_COMMAND} -DPARTS=${web_parts} -DMODULE=$<TARGET_FILE:KALSTERN>
          -DOUTCOMES=${PROJECT_SOURCE_DIR}/src/patch/outcome.h
          -DOUT=${PROJECT_BINARY_DIR}/KALSTERN.html -P ${PROJECT_SOURCE_DIR}/cmake/make_page.cmake
  DEPENDS KALSTERN ${web_parts}/KALSTERN.html ${web_parts}/page.css ${web_parts}/page.js
          ${web_parts}/worker.js ${PROJECT_SOURCE_DIR}/src/patch/outcome.h
          ${PROJECT_SOURCE_DIR}/cmake/make_page.cmake ${PROJECT_SOURCE_DIR}/cmake/page_outcomes.cmake
  VERBATIM)
add_custom_target(page ALL DEPENDS KALSTERN.html)
