# SPDX-License-Identifier: BSD-2-Clause
#
# Linux on IBM Z (s390x, big-endian), with Debian's g++-s390x-linux-gnu; tests run under
# qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triple s390x-linux-gnu)
set(qemu qemu-s390x)
set(loader ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
