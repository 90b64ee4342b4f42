#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Runs a dynamically linked program of another architecture: qemu starts the target's loader by
# its path, which loads the program with the target's libraries and with those LD_LIBRARY_PATH
# names, as the loader would on the target itself (--library-path takes LD_LIBRARY_PATH's place).
#   qemu-with-loader.sh <qemu> <loader> <target library folder> <program> [argument...]
qemu=$1 loader=$2 libraries=$3
shift 3
exec "$qemu" "$loader" --library-path "${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}$libraries" "$@"
