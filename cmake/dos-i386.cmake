# KALSTERN.EXE for MS-DOS on a 386 or better: a freestanding real-mode
# build with clang (-m16) and ld.lld (Debian: clang, lld, llvm), on the
# program's own DOS platform layer, linked into an MZ executable of a code
# segment, a data and stack segment, and zlib's inflate in segments of its
# own (src/platform/dos/kalstern.ld, inflater.ld).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
# zlib's inflate and CRC-32, built from its source, are C.
set(CMAKE_C_COMPILER clang)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KALSTERN_PLATFORM dos CACHE STRING "Platform layer")

find_program(KALSTERN_DOS_LINKER NAMES ld.lld ld.lld-14 REQUIRED)
find_program(KALSTERN_DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(KALSTERN_DOS_READELF NAMES llvm-readelf llvm-readelf-14 REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(freestanding_headers ${CMAKE_CURRENT_LIST_DIR}/../src/platform/freestanding/include)

# 16-bit code, no C or C++ library: the layer supplies the little the
# program uses (its headers come first). The data segment holds the data
# and the stack, 64 KiB in all: the program reads 4 KiB blocks, a name made
# from another (a backup's) has the room of a DOS path, and an archive's
# member's name that of a DOS path too.
set(dos_flags -m16 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-delete-null-pointer-checks
  -ffunction-sections -fdata-sections -isystem ${clang_resource_dir}/include)
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${dos_flags} -fno-exceptions -fno-rtti
  -nostdinc -nostdinc++ -isystem ${freestanding_headers}
  -DKALSTERN_READ_BLOCK_SIZE=4096 -DKALSTERN_NAME_ROOM=260 -DKALSTERN_MOST_WORKERS=1
  -DKALSTERN_MEMBER_NAME_ROOM=260 -DKALSTERN_MEMBER_INPUT_ROOM=4096 -DKALSTERN_ARCHIVE_NESTING=1
  -DKALSTERN_LISTS_FOLDERS=0
  -DKALSTERN_MEMBER_SKIP_ROOM=4096)
string(JOIN " " CMAKE_C_FLAGS_INIT ${dos_flags} -nostdinc)
# Linked as an ELF file with its relocations, each segment at address 0
# (hence no check that sections do not overlap), checked for references
# from one segment into another (cmake/dos_segments.cmake), then made the
# flat file DOS loads. Each program gives its linker script.
set(CMAKE_CXX_LINK_EXECUTABLE
  "${KALSTERN_DOS_LINKER} -m elf_i386 --no-check-sections --emit-relocs --gc-sections <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> -o <TARGET>.elf"
  "${CMAKE_COMMAND} -DELF=<TARGET>.elf -DREADELF=${KALSTERN_DOS_READELF} -P ${CMAKE_CURRENT_LIST_DIR}/dos_segments.cmake"
  "${KALSTERN_DOS_OBJCOPY} -O binary <TARGET>.elf <TARGET>")
