# KALSTERN.EXE for MS-DOS: linked by its own script.
set(dos_layer ${PROJECT_SOURCE_DIR}/src/platform/dos)
target_link_options(KALSTERN PRIVATE -T ${dos_layer}/kalstern.ld)
set_property(TARGET KALSTERN APPEND PROPERTY LINK_DEPENDS ${dos_layer}/kalstern.ld)
