# KALSTERN.EXE for MS-DOS on a 386 or better: a freestanding real-mode
# build with clang (-m16) and ld.lld (Debian: clang, lld), on the program's
# own DOS platform layer, linked into an MZ executable of the tiny model.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KALSTERN_PLATFORM dos CACHE STRING "Platform layer")

find_program(KALSTERN_DOS_LINKER NAMES ld.lld ld.lld-14 REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(dos_layer ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos)
set(freestanding_headers ${CMAKE_CURRENT_LIST_DIR}/../src/platform/freestanding/include)

# 16-bit code, no C or C++ library: the layer supplies the little the
# program uses (its headers come first). Code, data and the stack share
# one 64 KiB segment: it reads 4 KiB blocks, and a name made from another
# (a backup's) has the room of a DOS path, to leave the stack room enough
# for the deepest run (a patch whose write is checked against an archive's
# directory).
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
  -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-delete-null-pointer-checks -ffunction-sections -fdata-sections
  -nostdinc -nostdinc++ -isystem ${freestanding_headers} -isystem ${clang_resource_dir}/include
  -DKALSTERN_READ_BLOCK_SIZE=4096 -DKALSTERN_NAME_ROOM=260 -DKALSTERN_MOST_WORKERS=1)
set(CMAKE_CXX_LINK_EXECUTABLE
  "${KALSTERN_DOS_LINKER} -m elf_i386 --oformat=binary -T ${dos_layer}/kalstern.ld --gc-sections <OBJECTS> <LINK_LIBRARIES> -o <TARGET>")
