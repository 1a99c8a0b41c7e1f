# Cross-build for 64-bit Windows with Debian's MinGW-w64 and run the results under Wine.
# The posix thread-model compilers are needed: GoogleTest's threads do not build with the
# win32 ones. Everything is linked statically so that the executables need no DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian's wine64 package puts its loader in /usr/lib/wine only; the wine package adds
# /usr/bin/wine.
find_program(CONVERTER_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(CONVERTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CONVERTER_WINE})
endif()
