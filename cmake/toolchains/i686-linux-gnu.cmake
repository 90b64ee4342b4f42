# SPDX-License-Identifier: BSD-2-Clause
#
# Linux on 32-bit x86 (i686), with Debian's g++-i686-linux-gnu; tests run under qemu-i386.
# Every program is linked statically: qemu-i386 hangs in dynamically linked programs that start
# a thread, which the tools do.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-linux-gnu)
set(qemu qemu-i386)
set(loader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
