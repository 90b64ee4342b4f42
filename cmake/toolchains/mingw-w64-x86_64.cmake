# SPDX-License-Identifier: BSD-2-Clause
#
# Windows x86-64 with MinGW-w64, posix-threads variant. Every program is linked statically, so
# each .exe runs alone, without the toolchain's DLLs beside it. Programs built here run under
# Wine's 64-bit loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian keeps the 64-bit loader out of PATH; `wine` itself would look for a 32-bit one first.
find_program(ZQR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZQR_WINE64)
    set(ZQR_WINE64 wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_WINE64})
