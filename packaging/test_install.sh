#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Installs the build into a temporary prefix, checks what landed there, and runs the installed
# tool from its new place. Programs built for another machine run through the build's launcher
# (its emulator).
#   test_install.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=(include/ice/ice.hpp lib/libice.a lib/cmake/ice/iceConfig.cmake
          lib/cmake/ice/iceConfigVersion.cmake)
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
    [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# lintian's overrides belong to the Debian package alone.
if [ -e "$work/prefix/share/lintian" ]; then
    echo "installed: share/lintian"; exit 1
fi

if [ "$tools_built" = yes ]; then
    # The installed tool works from its new place.
    printf 'Hello, world!' >"$work/hello"
    "${launcher[@]}" "$work/prefix/bin/ZQR_encrypt$executable_suffix" "$work/hello" "$work/hello.zqr"
    [ "$(od -An -tx1 "$work/hello.zqr" | tr -d ' \n')" = 10a542b63d275abac8f3362815e457bb ]
fi
echo "installed"
