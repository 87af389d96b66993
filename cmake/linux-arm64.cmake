# Cross-compiling KALSTERN for 64-bit ARM Linux (Debian:
# g++-aarch64-linux-gnu), for boards such as a Raspberry Pi running a 64-bit
# system, linked static so that it runs anywhere there and under
# qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(KALSTERN_DEBIAN_ARCHITECTURE arm64 CACHE STRING "Debian's name of the architecture")
