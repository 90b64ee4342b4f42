#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# A distribution's own flags win over the project's hardening: configured with CXXFLAGS and
# LDFLAGS as Debian's dpkg-buildflags exports them, the tools get no second stack protector,
# _FORTIFY_SOURCE or RELRO flag of ours, only what those flags leave open (BIND_NOW, PIE); with
# flags that turn every feature off, the project adds none back.
#   test_hardening_flags.sh <settings file written by CMake>
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# Configures these sources (no tests, no benchmarks) with the flags in the environment and prints
# the flags that compile and link ZQR_encrypt, one per line. CMake hands linker options to clang
# as `-Xlinker -z -Xlinker now` and to GCC as `-Wl,-z,now`; both are printed the second way.
tool_flags() {
    local build=$work/$1
    shift
    env "$@" cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
        ${toolchain_file:+-DCMAKE_TOOLCHAIN_FILE="$toolchain_file"} \
        -DZQR_TESTS=OFF -DZQR_BENCH=OFF >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; exit 1; }
    grep '"command":.*/tool/zqr_encrypt\.cpp"' "$build/compile_commands.json" | tr ' ' '\n'
    awk '/^build tool\/ZQR_encrypt(\.exe)?:/ { inside = 1; next }
         inside && /^$/ { exit }
         inside && /^ +LINK_FLAGS =/ { sub(/^ +LINK_FLAGS =/, ""); print }' "$build/build.ninja" |
        sed -E 's/-Xlinker -z -Xlinker ([a-z]+)/-Wl,-z,\1/g' | tr ' ' '\n'
}
# How often each flag occurs among the flags on standard input.
count() { grep -cxF -e "$1" || true; }

debian=$(tool_flags debian CMAKE_BUILD_TYPE=None \
    CXXFLAGS="-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2" \
    LDFLAGS="-Wl,-z,relro")
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wl,-z,relro -Wl,-z,now -pie; do
    [ "$(count "$flag" <<<"$debian")" = 1 ] ||
        fail "with Debian's flags, $flag occurs $(count "$flag" <<<"$debian") times"
done

against=$(tool_flags against CMAKE_BUILD_TYPE=Release \
    CXXFLAGS="-fno-stack-protector -U_FORTIFY_SOURCE" \
    LDFLAGS="-Wl,-z,norelro -Wl,-z,lazy -no-pie")
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wl,-z,relro -Wl,-z,now -pie -fPIE; do
    [ "$(count "$flag" <<<"$against")" = 0 ] || fail "against the given flags, $flag was added"
done
echo "the given flags won"
