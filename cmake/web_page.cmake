# KALSTERN.html: the page's markup, style and script, the worker's script
# and the module (in hexadecimal) in one file, made by make_page.cmake.
set(web_parts ${PROJECT_SOURCE_DIR}/src/web)
add_custom_command(
  OUTPUT KALSTERN.html
  COMMAND ${CMAKE_COMMAND} -DPARTS=${web_parts} -DMODULE=$<TARGET_FILE:KALSTERN>
          -DOUT=${PROJECT_BINARY_DIR}/KALSTERN.html -P ${PROJECT_SOURCE_DIR}/cmake/make_page.cmake
  DEPENDS KALSTERN ${web_parts}/KALSTERN.html ${web_parts}/page.css ${web_parts}/page.js
          ${web_parts}/worker.js ${PROJECT_SOURCE_DIR}/cmake/make_page.cmake
  VERBATIM)
add_custom_target(page ALL DEPENDS KALSTERN.html)
