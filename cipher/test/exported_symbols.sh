#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The shared library exports exactly the symbols of the list, the public C and C++ functions,
# and nothing else: read from an ELF library's dynamic symbol table with nm, or from a DLL's
# export table with objdump. Both tools are the target's, as the build found them.
#   exported_symbols.sh <library> <symbols file> <nm> <objdump>
set -euo pipefail
library=$1
list=$2
nm=$3
objdump=$4
fail() { echo "$*"; exit 1; }

# The list is a Debian symbols file: the symbols are the lines that start with a space.
expected=$(sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$list" | LC_ALL=C sort)
[ -n "$expected" ] || fail "no symbols in $list"

case $library in
    *.dll)
        command -v "$objdump" >/dev/null || { echo "SKIP: $objdump is not installed"; exit 77; }
        # The names follow the heading of the export table's name pointers, one per line. (Read
        # whole first: awk leaving early would end objdump by SIGPIPE, failing the pipeline.)
        headers=$("$objdump" -p "$library")
        exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
                        inside && /^\t\[ *[0-9]+\] / { print $NF; next }
                        inside { exit }' <<<"$headers" | LC_ALL=C sort) ;;
    *)
        command -v "$nm" >/dev/null || { echo "SKIP: $nm is not installed"; exit 77; }
        exported=$("$nm" -D --defined-only --format=posix "$library" | awk '{ print $1 }' |
                   LC_ALL=C sort) ;;
esac
[ -n "$exported" ] || fail "$library exports nothing"

extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$exported"))
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$exported"))
if [ -n "$extra$missing" ]; then
    demangle() { c++filt 2>/dev/null || cat; }
    [ -z "$extra" ] || echo "exported, but not in the list:"$'\n'"$(demangle <<<"$extra")"
    [ -z "$missing" ] || echo "in the list, but not exported:"$'\n'"$(demangle <<<"$missing")"
    exit 1
fi
echo "$(wc -l <<<"$exported") symbols exported, each in the list"
