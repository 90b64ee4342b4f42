# SPDX-License-Identifier: BSD-2-Clause
#
# Windows on 32-bit x86 with MinGW-w64 (mingw-w64.cmake). Programs built here run under Wine's
# 32-bit loader, from Debian's wine32 package, where it is installed.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian keeps the loaders out of PATH. wine64 cannot start a 32-bit program.
find_program(ZQR_WINE32 NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(ZQR_WINE32)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_WINE32})
endif()
