# SPDX-License-Identifier: BSD-2-Clause
#
# Windows on 32-bit x86 with MinGW-w64, posix-threads variant. Every program is linked
# statically, so each .exe runs alone, without the toolchain's DLLs beside it. Programs built
# here run under Wine's 32-bit loader, from Debian's wine32 package, where it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian keeps the loaders out of PATH. wine64 cannot start a 32-bit program.
find_program(ZQR_WINE32 NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(ZQR_WINE32)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_WINE32})
endif()
