# SPDX-License-Identifier: BSD-2-Clause
#
# Windows x86-64 with MinGW-w64 (mingw-w64.cmake). Programs built here run under Wine's 64-bit
# loader.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian keeps the 64-bit loader out of PATH; `wine` itself would look for a 32-bit one first.
find_program(ZQR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZQR_WINE64)
    set(ZQR_WINE64 wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_WINE64})
