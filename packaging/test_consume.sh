#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Another project uses ice (packaging/consumer): as C++17 with strict warnings, in a program (the
# library guide's example, which must print what the guide says) and in a shared library built with
# hidden visibility. It gets ice
#   package:       with find_package(zqr-ice) from this build, installed into a temporary prefix;
#                  where the shared library is installed, the example runs linked to it too;
#   subdirectory:  by add_subdirectory of these sources, as FetchContent would, with CI set and
#                  GoogleTest and Google Benchmark out of reach;
#   export:        as subdirectory, with ZQR_TOOLS=OFF and ZQR_INSTALL=ON: the library alone,
#                  installed beside the project's own.
# Either way nothing of this project's leaks into it: no tests, test or benchmark targets, no
# install rules (but the library's, when asked), no CPack configuration, no -Werror, no C++20,
# and no symbol of ice's among what its shared library exports. As a package and in export mode
# it also installs a static library of its own that links ice, with a CMake package of its own,
# and a third project builds against that alone (packaging/consumer/downstream) and runs.
# Programs built for another machine run through the build's launcher (its emulator).
#   test_consume.sh package|subdirectory|export <build folder> <settings file written by CMake>
set -euo pipefail
mode=$1
build=$2
# shellcheck source=/dev/null
source "$3"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The library guide's C++ example, and what it prints.
# shellcheck source=doc_example.sh
source "$here/doc_example.sh"
doc_example "$source_dir/docs/library.md" cpp "$work/example.cpp" "$work/example.expected"

# What every project here is built with.
common=(-G Ninja -DCMAKE_CXX_COMPILER="$compiler")
[ -z "$toolchain_file" ] || common+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file")
# Flags only when there are some: an empty value would replace the toolchain's own.
[ -z "$compile_flags" ] || common+=("-DCMAKE_CXX_FLAGS=$compile_flags")
[ -z "$link_flags" ] || common+=("-DCMAKE_EXE_LINKER_FLAGS=$link_flags"
                                 "-DCMAKE_SHARED_LINKER_FLAGS=$link_flags")
# Like its programs, the DLL carries the compiler's runtime, so that it runs alone.
[ "$system" != Windows ] || common+=(-DCMAKE_SHARED_LINKER_FLAGS=-static)
configure=(-S "$here/consumer" -B "$work/consumer" "${common[@]}"
           -DREADME_EXAMPLE="$work/example.cpp")
# CMake finds a package from the prefix alone in lib/<triplet> and lib (lib64 only where the
# platform says so, as Debian's does not); a cross toolchain looks under the target's root only.
searched() {  # <library folder>
    [ -z "$toolchain_file" ] && [[ $1 == lib || $1 == lib/* ]]
}

if [ "$mode" = package ]; then
    for component in runtime development; do
        cmake --install "$build" --prefix "$work/prefix" --component $component >/dev/null
    done
    configure+=(-DICE_FROM=package -DCONSUMER_EXPORT=ON)
    if searched "$libdir"; then
        configure+=(-DCMAKE_PREFIX_PATH="$work/prefix")
    else
        configure+=(-Dzqr-ice_DIR="$work/prefix/$libdir/cmake/zqr-ice")
    fi
else
    configure+=(-DICE_FROM=subdirectory -DZQR_SOURCE_DIR="$source_dir"
                -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
    [ "$mode" != export ] || configure+=(-DZQR_TOOLS=OFF -DZQR_INSTALL=ON -DCONSUMER_EXPORT=ON)
fi
CI=true cmake "${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$work/consumer/CMakeCache.txt"; }
if [ "$mode" = package ]; then
    found=$(cache_value zqr-ice_DIR)
    [ "$found" = "$work/prefix/$libdir/cmake/zqr-ice" ] || fail "zqr-ice found in $found"
fi

"${launcher[@]}" "$work/consumer/wrapped$executable_suffix"
examples=(readme_example)
if [ "$mode" = package ] && [ "$shared_library" = yes ]; then
    examples+=(readme_example_shared)
fi
for example in "${examples[@]}"; do
    # Wine finds the DLL along its PATH.
    WINEPATH="$work/prefix/bin" "${launcher[@]}" "$work/consumer/$example$executable_suffix" |
        tr -d '\r' >"$work/example.out"
    diff "$work/example.expected" "$work/example.out" ||
        fail "$example prints otherwise than docs/library.md says"
done

# What the shared library of the consumer exports is its own (a DLL's exports are the consumer's
# own objects, by WINDOWS_EXPORT_ALL_SYMBOLS).
if [ "$system" != Windows ]; then
    exported=$("$nm" -D --defined-only -C --format=posix "$work/consumer/libicewrap.so" |
               sed 's/ [A-Za-z] [0-9a-f]*\( [0-9a-f]*\)\{0,1\}$//')
    grep -q '^icewrap_encrypt(' <<<"$exported" || fail "libicewrap.so does not export icewrap_encrypt"
    leaked=$(grep -E '^(ice::|ice_)' <<<"$exported" || true)
    [ -z "$leaked" ] || fail "libicewrap.so exports ice's symbols: $(tr '\n' ' ' <<<"$leaked")"
fi

# Nothing of ours in its tests, its targets, its install or its package configuration.
targets=$(cmake --build "$work/consumer" --target help | sed -n 's/^\([^ :]*\): .*/\1/p')
# ZQR_TOOLS=OFF leaves the tools out.
if [ "$mode" = export ]; then
    tools=$(grep -E '^(ZQR_encrypt|ZQR_decrypt|zqr_run)$' <<<"$targets" || true)
    [ -z "$tools" ] || fail "ZQR_TOOLS=OFF, yet the build has: $(tr '\n' ' ' <<<"$tools")"
fi
tests=$(ctest --test-dir "$work/consumer" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
[ "$tests" = "consumer_own_test " ] || fail "its tests are: $tests"
ours=$(grep -E '^(ice_.*test.*|tool_.*test|ice_bench|stopwatch|fuzz_.*|gtest.*|gmock.*|package)$' \
       <<<"$targets" || true)
[ -z "$ours" ] || fail "targets of ours in its build: $(tr '\n' ' ' <<<"$ours")"
[ ! -e "$work/consumer/CPackConfig.cmake" ] || fail "it got a CPack configuration"
cmake --install "$work/consumer" --prefix "$work/installed" >/dev/null
installed=$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort)
# Its own library folder: GNUInstallDirs' choice where ours brought GNUInstallDirs in, else lib.
own_libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
own_libdir=${own_libdir:-lib}
own="bin/(readme_example|readme_example_shared|wrapped)$executable_suffix|$own_libdir/libicewrap\.so"
own+="|bin/libicewrap\.dll|$own_libdir/libicewrap\.dll\.a"
if [ "$mode" != subdirectory ]; then
    own+="|include/icewrap\.hpp|$own_libdir/libicewrap_static\.a|$own_libdir/cmake/ice_consumer/.*"
fi
if [ "$mode" = export ]; then
    # The library, as asked, and the licence (LICENSE.txt on Windows); no tools, no man pages.
    own+="|include/ice/(ice\.h|ice\.hpp|api\.h)|$own_libdir/libzqr-ice\.(a|so[.0-9]*)"
    own+="|$own_libdir/(pkgconfig/zqr-ice\.pc|cmake/zqr-ice/zqr-ice[A-Za-z-]*\.cmake)"
    own+="|share/doc/$package_name/(copyright|changelog\.gz)|LICENSE\.txt"
fi
leaked=$(grep -Ev "^($own)$" <<<"$installed" || true)
[ -z "$leaked" ] || fail "its install holds: $(tr '\n' ' ' <<<"$leaked")"

# A third project takes the consumer's static library from its installed package, and ice with
# it, without naming ice; only the two installs are there to find them in.
if [ "$mode" != subdirectory ]; then
    mkdir "$work/downstream.src"
    cp "$here/consumer/downstream/CMakeLists.txt" "$here/consumer/wrapped.cpp" "$work/downstream.src"
    downstream=(-S "$work/downstream.src" -B "$work/downstream" "${common[@]}")
    if [ "$mode" = package ]; then
        ice_prefix=$work/prefix ice_libdir=$libdir
    else
        ice_prefix=$work/installed ice_libdir=$own_libdir
    fi
    if searched "$own_libdir" && searched "$ice_libdir"; then
        downstream+=("-DCMAKE_PREFIX_PATH=$work/installed;$ice_prefix")
    else
        downstream+=(-Dice_consumer_DIR="$work/installed/$own_libdir/cmake/ice_consumer"
                     -Dzqr-ice_DIR="$ice_prefix/$ice_libdir/cmake/zqr-ice")
    fi
    CI=true cmake "${downstream[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/downstream" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
    "${launcher[@]}" "$work/downstream/wrapped_downstream$executable_suffix" |
        sed 's/^/downstream, static: /' || fail "the downstream program failed"
fi

# Compiled as C++17 with ice's header, and our own sources without -Werror.
commands=$(grep '"command":' "$work/consumer/compile_commands.json")
example_command=$(grep -F /example.cpp <<<"$commands")
[[ $example_command == *" -std=c++17 "* ]] || fail "the example is not compiled as C++17"
[[ ! $example_command =~ -std=(c|gnu)\+\+(2a|20|2b|23) ]] || fail "ice raised the example's standard"
if [ "$mode" != package ]; then
    ours=$(grep -F /cipher/src/ <<<"$commands")
    [ -n "$ours" ] || fail "no compile commands for ice's sources"
    # -Werror itself; a distribution's CXXFLAGS may hold -Werror=<warning> of their own.
    [[ ! $ours =~ \ -Werror(\ |\"|$) ]] || fail "our sources build with -Werror inside another project"
fi
echo "consumed as $mode: C++17, ${examples[*]}, a shared library of its own, nothing leaked"
