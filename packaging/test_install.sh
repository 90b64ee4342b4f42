#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what landed there, then builds and runs
# a consumer that finds the library with find_package(ice). Programs built for another machine
# run through the build's launcher (its emulator).
#   test_install.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=(include/ice/ice.hpp lib/libice.a lib/cmake/ice/iceConfig.cmake
          lib/cmake/ice/iceConfigVersion.cmake)
if [ "$system" = Windows ]; then
    expected+=(README.md ZQR_encrypt.txt ZQR_decrypt.txt)
else
    expected+=(share/man/man1/ZQR_encrypt.1 share/man/man1/ZQR_decrypt.1)
fi
if [ "$tools_built" = yes ]; then
    expected+=("bin/ZQR_encrypt$executable_suffix" "bin/ZQR_decrypt$executable_suffix")
fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in "${expected[@]}"; do
    [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

if [ -n "$toolchain_file" ]; then
    # A cross toolchain looks for packages under the target's root only, so point at this one.
    find_ice=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -Dice_DIR="$work/prefix/lib/cmake/ice")
else
    find_ice=(-DCMAKE_PREFIX_PATH="$work/prefix")
fi
# Linker flags only when there are some: an empty value would replace the toolchain's own.
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja "${find_ice[@]}" \
    -DCMAKE_CXX_COMPILER="$compiler" ${link_flags:+"-DCMAKE_EXE_LINKER_FLAGS=$link_flags"} >/dev/null
cmake --build "$work/consumer" >/dev/null
"${launcher[@]}" "$work/consumer/consumer$executable_suffix"

if [ "$tools_built" = yes ]; then
    # The installed tool works from its new place.
    printf 'Hello, world!' >"$work/hello"
    "${launcher[@]}" "$work/prefix/bin/ZQR_encrypt$executable_suffix" "$work/hello" "$work/hello.zqr"
    [ "$(od -An -tx1 "$work/hello.zqr" | tr -d ' \n')" = 10a542b63d275abac8f3362815e457bb ]
fi
echo "installed and consumed"
