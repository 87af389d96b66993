# KALSTERN.EXE for MS-DOS, linked by its own script (kalstern.ld), with the
# inflater it carries: zlib's inflate, built as its authors wrote it, and
# its side of the call (dos_inflater_segment.cpp), linked by themselves
# (inflater.ld) into INFLATER.BIN, which dos_inflater.cpp takes into the
# program whole. And KTEST.EXE, for the suite in DOSBox
# (tests/dos_test.cpp): the same program with the test build's probes
# (dos_probe.h), which tell how deep the stacks went and press Ctrl-C
# during a backup. It is not packaged.
set(dos_layer ${PROJECT_SOURCE_DIR}/src/platform/dos)

add_library(kalstern_dos_zlib STATIC ${inflate_sources})
target_compile_options(kalstern_dos_zlib PRIVATE -w)
target_compile_definitions(kalstern_dos_zlib PUBLIC Z_SOLO NO_GZIP)
target_include_directories(kalstern_dos_zlib SYSTEM PUBLIC ${KALSTERN_ZLIB_SOURCE})

set(inflater_image ${PROJECT_BINARY_DIR}/INFLATER.BIN)
add_executable(kalstern_inflater ${KALSTERN_INFLATER_dos})
set_target_properties(kalstern_inflater PROPERTIES OUTPUT_NAME INFLATER SUFFIX .BIN
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_include_directories(kalstern_inflater PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kalstern_inflater PRIVATE kalstern_dos_zlib)
target_link_options(kalstern_inflater PRIVATE -T ${dos_layer}/inflater.ld)
set_property(TARGET kalstern_inflater APPEND PROPERTY LINK_DEPENDS ${dos_layer}/inflater.ld)

set_property(SOURCE ${dos_layer}/dos_inflater.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KALSTERN_INFLATER_IMAGE="${inflater_image}")
set_property(SOURCE ${dos_layer}/dos_inflater.cpp APPEND PROPERTY OBJECT_DEPENDS ${inflater_image})
add_dependencies(kalstern_platform kalstern_inflater)

list(TRANSFORM KALSTERN_LAYER_dos PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE probed_layer)
list(FILTER probed_layer EXCLUDE REGEX "/dos_no_probe\\.cpp$")
add_library(kalstern_platform_probed STATIC ${probed_layer} ${dos_layer}/dos_probe.cpp)
target_include_directories(kalstern_platform_probed PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kalstern_platform_probed PUBLIC ${KALSTERN_LAYER_LIBRARIES})
add_dependencies(kalstern_platform_probed kalstern_inflater)
add_executable(KTEST ${PROJECT_SOURCE_DIR}/src/KALSTERN.cpp)
set_target_properties(KTEST PROPERTIES SUFFIX .EXE)
target_link_libraries(KTEST PRIVATE kalstern_front kalstern_patch kalstern_platform_probed)

foreach(program KALSTERN KTEST)
  target_link_options(${program} PRIVATE -T ${dos_layer}/kalstern.ld)
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${dos_layer}/kalstern.ld)
endforeach()
