# Cross-compiling KALSTERN for 32-bit ARM Linux (Debian:
# g++-arm-linux-gnueabi, Debian's armel), for ARMv6 processors without NEON
# such as the first Raspberry Pi boards and the Zero, and every later one,
# linked static so that it runs under qemu-arm-static -cpu arm1176.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfloat-abi=soft")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(KALSTERN_DEBIAN_ARCHITECTURE armel CACHE STRING "Debian's name of the architecture")
