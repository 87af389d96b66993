# Cross-compiling KALSTERN.exe for 32-bit Windows, XP SP3 and later, with
# MinGW-w64 (Debian: g++-mingw-w64-i686): the Windows headers are asked for
# XP's interfaces, and the program says it runs on subsystem version 5.01.
# Calls that XP lacks are looked up when the program runs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
# No DLLs beyond the system's: the compiler's run-time libraries go inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--subsystem,console:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1")
set(KALSTERN_WINDOWS_NAME windows-i686 CACHE STRING "The Windows archive's system name")
