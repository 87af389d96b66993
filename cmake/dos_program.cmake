# KALSTERN.EXE for MS-DOS, linked by its own script (kalstern.ld), and the
# inflater it carries: zlib's inflate, built as its authors wrote it, with
# its side of the call (dos_inflater_segment.cpp), linked by itself
# (inflater.ld) into INFLATER.BIN, which dos_inflater.cpp takes into the
# program whole.
set(dos_layer ${PROJECT_SOURCE_DIR}/src/platform/dos)

add_library(kalstern_dos_zlib STATIC ${inflate_sources})
target_compile_options(kalstern_dos_zlib PRIVATE -w)
target_compile_definitions(kalstern_dos_zlib PUBLIC Z_SOLO NO_GZIP)
target_include_directories(kalstern_dos_zlib SYSTEM PUBLIC ${KALSTERN_ZLIB_SOURCE})

add_executable(kalstern_inflater ${KALSTERN_INFLATER_dos})
set_target_properties(kalstern_inflater PROPERTIES OUTPUT_NAME INFLATER SUFFIX .BIN)
target_include_directories(kalstern_inflater PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kalstern_inflater PRIVATE kalstern_dos_zlib)
target_link_options(kalstern_inflater PRIVATE -T ${dos_layer}/inflater.ld)
set_property(TARGET kalstern_inflater APPEND PROPERTY LINK_DEPENDS ${dos_layer}/inflater.ld)

set(inflater_image ${PROJECT_BINARY_DIR}/INFLATER.BIN)
set_target_properties(kalstern_inflater PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
set_property(SOURCE ${dos_layer}/dos_inflater.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KALSTERN_INFLATER_IMAGE="${inflater_image}")
set_property(SOURCE ${dos_layer}/dos_inflater.cpp APPEND PROPERTY OBJECT_DEPENDS ${inflater_image})
add_dependencies(kalstern_platform kalstern_inflater)

target_link_options(KALSTERN PRIVATE -T ${dos_layer}/kalstern.ld)
set_property(TARGET KALSTERN APPEND PROPERTY LINK_DEPENDS ${dos_layer}/kalstern.ld)
