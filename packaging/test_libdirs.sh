#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The installation and everything that finds it follow CMAKE_INSTALL_LIBDIR, whichever folder a
# distribution gives it: lib, lib64 (Fedora's, openSUSE's) or Debian's multiarch lib/<triplet>,
# which Debian's helper passes. One build of these sources with this build's compilers,
# configured anew for each folder, is installed and checked (test_install.sh), consumed as an
# installed CMake package (test_consume.sh, which finds it from the prefix alone where it can)
# and with pkg-config, shared and static (test_pkg_config.sh). Where pkg-config cannot be
# checked, everything else is, and the test says it skipped.
#   test_libdirs.sh <build folder> <settings file written by CMake>
set -euo pipefail
# shellcheck source=/dev/null
source "$2"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The multiarch folder as CMake knows it (x86_64-linux-gnu), which is not always the compiler's
# triplet (clang's is x86_64-pc-linux-gnu); the triplet where CMake knows none.
triplet=${library_architecture:-$("$compiler" -dumpmachine)}
libdirs=(lib lib64 "lib/$triplet")

build=$work/build
configure=(-S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
           -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler"
           -DZQR_BENCH=OFF -DZQR_PACKAGE=OFF)
[ -z "$toolchain_file" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file")
[ -z "$compile_flags" ] || configure+=("-DCMAKE_CXX_FLAGS=$compile_flags")
skipped=()
for libdir in "${libdirs[@]}"; do
    cmake "${configure[@]}" -DCMAKE_INSTALL_LIBDIR="$libdir" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "configuring with CMAKE_INSTALL_LIBDIR=$libdir failed"; }
    settings=$build/packaging/test_settings.sh
    grep -qxF "libdir='$libdir'" "$settings" ||
        fail "CMAKE_INSTALL_LIBDIR=$libdir given, $(grep '^libdir=' "$settings") taken"
    # What the install rules install, and nothing else (no tests).
    # shellcheck source=/dev/null
    installed_targets=$(source "$settings" && echo "$installed_targets")
    read -r -a targets <<<"$installed_targets"
    cmake --build "$build" --target "${targets[@]}" >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "building with CMAKE_INSTALL_LIBDIR=$libdir failed"; }

    "$here/test_install.sh" "$build" "$settings" || fail "CMAKE_INSTALL_LIBDIR=$libdir: install"
    # Nothing of the library outside its folder.
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    stray=$(cd "$work/prefix" && find . -path "./$libdir" -prune -o -name 'libzqr-ice*' -print \
            -o -name 'zqr-ice*' -print)
    rm -rf "$work/prefix"
    [ -z "$stray" ] || fail "CMAKE_INSTALL_LIBDIR=$libdir: outside it: $stray"
    "$here/test_consume.sh" package "$build" "$settings" ||
        fail "CMAKE_INSTALL_LIBDIR=$libdir: consumed as a package"
    for kind in shared static; do
        status=0
        "$here/test_pkg_config.sh" $kind "$build" "$settings" || status=$?
        case $status in
            0) ;;
            77) skipped+=("pkg-config $kind with $libdir") ;;
            *) fail "CMAKE_INSTALL_LIBDIR=$libdir: pkg-config, $kind" ;;
        esac
    done
    echo "CMAKE_INSTALL_LIBDIR=$libdir: installed and consumed"
done
if ((${#skipped[@]})); then
    echo "SKIP: not checked: ${skipped[*]}"
    exit 77
fi
