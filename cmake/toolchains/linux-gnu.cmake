# SPDX-License-Identifier: BSD-2-Clause
#
# Shared by the Linux cross toolchains: the including file sets `triple` and
# CMAKE_SYSTEM_PROCESSOR. Debian's cross compilers keep the target's libraries under
# /usr/<triple>, and qemu-user runs the target's programs from there.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Given explicitly, so that tests run whether or not binfmt_misc hands the target's programs to
# qemu by itself.
find_program(ZQR_QEMU NAMES ${qemu} NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZQR_QEMU)
    set(ZQR_QEMU ${qemu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_QEMU} -L /usr/${triple})
