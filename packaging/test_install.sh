#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what landed there, then builds and runs
# a consumer that finds the library with find_package(ice).
#   test_install.sh <build folder> <C++ compiler> [linker flags]
set -euo pipefail
build=$1
compiler=$2
link_flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/ZQR_encrypt bin/ZQR_decrypt share/man/man1/ZQR_encrypt.1 \
            share/man/man1/ZQR_decrypt.1 include/ice/ice.hpp lib/libice.a \
            lib/cmake/ice/iceConfig.cmake lib/cmake/ice/iceConfigVersion.cmake; do
    [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

# The installed tool works from its new place.
printf 'Hello, world!' >"$work/hello"
"$work/prefix/bin/ZQR_encrypt" "$work/hello" "$work/hello.zqr"
[ "$(od -An -tx1 "$work/hello.zqr" | tr -d ' \n')" = 10a542b63d275abac8f3362815e457bb ]
echo "installed and consumed"
