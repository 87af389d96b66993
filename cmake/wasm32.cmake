# KALSTERN.wasm for the web page: a freestanding WebAssembly module built
# with clang and wasm-ld (Debian: clang, lld, llvm), on the program's own
# web platform layer, with 128-bit vectors (-msimd128) for the scan and
# memory.copy and memory.fill (-mbulk-memory) for memcpy and memset.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32)
# zlib's inflate, built from its source, is C.
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET wasm32)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KALSTERN_PLATFORM web CACHE STRING "Platform layer")
# Linked without the compile flags: clang would otherwise run any wasm-opt
# it finds on the module, with the wrong features. The page's build runs
# wasm-opt itself (web_page.cmake).
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> --target=wasm32 <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
# wasm-ld needs archives with an index of WebAssembly symbols.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(freestanding_headers ${CMAKE_CURRENT_LIST_DIR}/../src/platform/freestanding/include)

# The engine reads the chosen file in blocks of 4 MiB, which the page
# serves from the larger slices a browser reads fastest; the block lives on
# the stack. The module's memory is fixed: the stack first (an overflow
# traps instead of running into the data), then the data with its heap of
# 1 MiB (two readers of members, for an archive in an archive), 7 MiB in all.
set(KALSTERN_WEB_BLOCK 4194304)
set(KALSTERN_WEB_STACK 5242880)
set(KALSTERN_WEB_MEMORY 7340032)
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -msimd128 -mbulk-memory -ffreestanding -fno-exceptions -fno-rtti -Wno-unused-command-line-argument
  -nostdinc -nostdinc++ -isystem ${freestanding_headers} -isystem ${clang_resource_dir}/include
  -DKALSTERN_READ_BLOCK_SIZE=${KALSTERN_WEB_BLOCK} -DKALSTERN_MOST_WORKERS=1 -DKALSTERN_LISTS_FOLDERS=0
  -DKALSTERN_HANDS_OVER_ANSWERS=1)
string(JOIN " " CMAKE_C_FLAGS_INIT
  -msimd128 -mbulk-memory -ffreestanding -nostdinc -isystem ${clang_resource_dir}/include)
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT
  -nostdlib -Wl,--no-entry -Wl,--stack-first -Wl,-z,stack-size=${KALSTERN_WEB_STACK}
  -Wl,--initial-memory=${KALSTERN_WEB_MEMORY} -Wl,--max-memory=${KALSTERN_WEB_MEMORY}
  -Wl,--strip-all -Wl,--gc-sections)
