#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Runs a program of another architecture under qemu. A dynamically linked one: qemu starts the
# target's loader by its path, which loads the program with the target's libraries and with those
# LD_LIBRARY_PATH names, as the loader would on the target itself (--library-path takes
# LD_LIBRARY_PATH's place). A statically linked one, which names no loader, qemu runs alone.
#
# qemu is told that the target's root is "/" (-L /), which overrides both QEMU_LD_PREFIX and the
# prefix it was built with (Debian's is /etc/qemu-binfmt/<arch>): under any other prefix qemu
# takes every absolute path that exists under the prefix, "/" included, for the one under it, and
# the tools, which walk an output path from "/", would walk the prefix instead.
#   qemu-with-loader.sh <qemu> <loader> <target library folder> <program> [argument...]
qemu=$1 loader=$2 libraries=$3
shift 3
if ! readelf -lW "$1" 2>/dev/null | grep -q 'program interpreter'; then
    exec "$qemu" -L / "$@"
fi
exec "$qemu" -L / "$loader" --library-path "${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}$libraries" "$@"
