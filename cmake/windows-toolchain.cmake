# SPDX-License-Identifier: MIT
# Cross build for Windows with Debian's mingw-w64 compilers of the POSIX thread model (std::thread
# and std::mutex need it). The including file sets CORVEL_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${CORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVEL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CORVEL_MINGW_TRIPLE})
# Programs come from the build machine; libraries and packages only from the Windows side or
# from the <Package>_DIR given on the command line.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests and tools run through Wine, in a prefix of the build's own (CORVEL_WINE_PREFIX, by
# default inside the build tree), never the user's ~/.wine.
find_program(CORVEL_WINE wine)
if(CORVEL_WINE)
  if(NOT CORVEL_WINE_PREFIX)
    set(CORVEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CORVEL_WINE_PREFIX} WINEDEBUG=-all ${CORVEL_WINE})
endif()
