# SPDX-License-Identifier: BSD-2-Clause
#
# Shared by the Linux cross toolchains: the including file sets `triple`, `qemu`, `loader` (the
# target's dynamic loader) and CMAKE_SYSTEM_PROCESSOR. Debian's cross compilers keep the target's
# libraries under /usr/<triple>, and qemu-user runs the target's programs with them.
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
# The target's loader is started by its path, with the target's libraries, rather than giving
# qemu the sysroot as the target's root: under such a prefix, qemu takes every absolute path that
# exists under it for the one under it, "/" included, so a program that walks a path from "/" (as
# the tools do) would walk the sysroot. "-L /" says the root is "/", overriding QEMU_LD_PREFIX and
# the prefix qemu was built with (Debian's /etc/qemu-binfmt/<arch>), which a machine may have set
# up. A statically linked program needs no loader.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQR_QEMU} -L /)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-with-loader.sh ${ZQR_QEMU}
                                      /usr/${triple}/lib/${loader} /usr/${triple}/lib)
endif()
