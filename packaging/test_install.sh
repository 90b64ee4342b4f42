#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Installs the build into a temporary prefix, checks what landed there (the library under
# CMAKE_INSTALL_LIBDIR), and runs the installed tool from its new place. Programs built for
# another machine run through the build's launcher (its emulator).
#   test_install.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

expected=(include/ice/ice.hpp include/ice/ice.h include/ice/api.h
          "$libdir/pkgconfig/zqr-ice.pc" "$libdir/cmake/zqr-ice/zqr-iceConfig.cmake"
          "$libdir/cmake/zqr-ice/zqr-iceConfigVersion.cmake"
          "$libdir/cmake/zqr-ice/zqr-iceTargets.cmake")
[ "$static_library" = no ] || expected+=("$libdir/libzqr-ice.a")
# The shared library: on Windows the DLL beside the programs and its import library; elsewhere
# the file, the link named by its SONAME, and the link the linker looks for.
so=$libdir/libzqr-ice.so
if [ "$shared_library" = no ]; then
    :
elif [ "$system" = Windows ]; then
    expected+=(bin/libzqr-ice.dll "$libdir/libzqr-ice.dll.a")
else
    expected+=("$so.$library_version" "$so.$soversion" "$so")
fi
if [ "$system" = Windows ]; then
    expected+=(README.txt LICENSE.txt)
else
    expected+=(share/man/man1/ZQR_encrypt.1.gz share/man/man1/ZQR_decrypt.1.gz
               "share/doc/$package_name/copyright" "share/doc/$package_name/changelog.gz")
fi
if [ "$tools_built" = yes ]; then
    expected+=("bin/ZQR_encrypt$executable_suffix" "bin/ZQR_decrypt$executable_suffix")
fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in "${expected[@]}"; do
    [ -e "$work/prefix/$file" ] || fail "not installed: $file"
done
if [ "$shared_library" = yes ] && [ "$system" != Windows ]; then
    [ "$(readlink "$work/prefix/$so")" = "libzqr-ice.so.$soversion" ] &&
        [ "$(readlink "$work/prefix/$so.$soversion")" = "libzqr-ice.so.$library_version" ] ||
        fail "the shared library's links lead elsewhere"
fi
# pkg-config's file names the prefix installed into.
grep -qxF "prefix=$work/prefix" "$work/prefix/$libdir/pkgconfig/zqr-ice.pc" ||
    fail "zqr-ice.pc does not name the prefix: $(grep '^prefix=' "$work/prefix/$libdir/pkgconfig/zqr-ice.pc")"
# lintian's overrides and the library packages' documentation belong to the packages alone.
for leftover in "$work/prefix/share/lintian" "$work/prefix"/share/doc/libzqr-ice*; do
    [ ! -e "$leftover" ] || fail "installed: ${leftover#"$work/prefix/"}"
done

if [ "$tools_built" = yes ]; then
    # The installed tool works from its new place.
    printf 'Hello, world!' >"$work/hello"
    "${launcher[@]}" "$work/prefix/bin/ZQR_encrypt$executable_suffix" "$work/hello" "$work/hello.zqr"
    [ "$(od -An -tx1 "$work/hello.zqr" | tr -d ' \n')" = 10a542b63d275abac8f3362815e457bb ]
fi
echo "installed"
