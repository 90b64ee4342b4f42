# SPDX-License-Identifier: BSD-2-Clause
#
# Linux on 32-bit ARM with the hard-float ABI (Debian's armhf: ARMv7, VFPv3-D16, Thumb-2), with
# Debian's g++-arm-linux-gnueabihf; tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triple arm-linux-gnueabihf)
set(qemu qemu-arm)
set(loader ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
