# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers, the posix thread
# model (std::thread is used throughout). scripts/build-windows passes this file with
# CMAKE_TOOLCHAIN_FILE and the folder of the libraries it built as CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNMAP_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TARNMAP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNMAP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNMAP_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TARNMAP_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TARNMAP_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# mingw's C99 printf (msvcrt's knows no %zu), and every library linked in: the programs run
# from a folder with no DLL beside them.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the mingw sysroot and the prefix given, never the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNMAP_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine during the build and the tests.
find_program(TARNMAP_WINE wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNMAP_WINE})
