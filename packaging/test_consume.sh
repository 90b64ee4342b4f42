#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Another project uses ice (packaging/consumer): as C++17 with strict warnings, in a program (the
# README's example, which must print what the README says) and in a shared library built with
# hidden visibility. It gets ice
#   package:       with find_package(zqr-ice) from this build, installed into a temporary prefix;
#                  where the shared library is installed, the example runs linked to it too;
#   subdirectory:  by add_subdirectory of these sources, as FetchContent would, with CI set and
#                  GoogleTest and Google Benchmark out of reach.
# Either way nothing of this project's leaks into it: no tests, test or benchmark targets, no
# install rules, no CPack configuration, no -Werror, no C++20, and no symbol of ice's among what
# its shared library exports. Programs built for another machine run through the build's
# launcher (its emulator).
#   test_consume.sh package|subdirectory <build folder> <settings file written by CMake>
set -euo pipefail
mode=$1
build=$2
# shellcheck source=/dev/null
source "$3"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The README's C++ example, and what it prints.
# shellcheck source=readme_example.sh
source "$here/readme_example.sh"
readme_example "$source_dir/README.md" cpp "$work/example.cpp" "$work/example.expected"

configure=(-S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$compiler"
           -DREADME_EXAMPLE="$work/example.cpp")
[ -z "$toolchain_file" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file")
# Flags only when there are some: an empty value would replace the toolchain's own.
[ -z "$compile_flags" ] || configure+=("-DCMAKE_CXX_FLAGS=$compile_flags")
[ -z "$link_flags" ] || configure+=("-DCMAKE_EXE_LINKER_FLAGS=$link_flags"
                                    "-DCMAKE_SHARED_LINKER_FLAGS=$link_flags")
# Like its programs, the DLL carries the compiler's runtime, so that it runs alone.
[ "$system" != Windows ] || configure+=(-DCMAKE_SHARED_LINKER_FLAGS=-static)

if [ "$mode" = package ]; then
    for component in runtime development; do
        cmake --install "$build" --prefix "$work/prefix" --component $component >/dev/null
    done
    # A cross toolchain looks for packages under the target's root only, so point at this one.
    configure+=(-DICE_FROM=package -Dzqr-ice_DIR="$work/prefix/$libdir/cmake/zqr-ice")
else
    configure+=(-DICE_FROM=subdirectory -DZQR_SOURCE_DIR="$source_dir"
                -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
fi
CI=true cmake "${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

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
        fail "$example prints otherwise than README.md says"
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
tests=$(ctest --test-dir "$work/consumer" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
[ "$tests" = "consumer_own_test " ] || fail "its tests are: $tests"
targets=$(cmake --build "$work/consumer" --target help | sed -n 's/^\([^ :]*\): .*/\1/p')
ours=$(grep -E '^(ice_.*test.*|tool_.*test|ice_bench|stopwatch|fuzz_.*|gtest.*|gmock.*|package)$' \
       <<<"$targets" || true)
[ -z "$ours" ] || fail "targets of ours in its build: $(tr '\n' ' ' <<<"$ours")"
[ ! -e "$work/consumer/CPackConfig.cmake" ] || fail "it got a CPack configuration"
cmake --install "$work/consumer" --prefix "$work/installed" >/dev/null
installed=$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort)
leaked=$(grep -Ev "^(bin/(readme_example|readme_example_shared|wrapped)$executable_suffix|lib/libicewrap\.so|bin/libicewrap\.dll|lib/libicewrap\.dll\.a)$" \
         <<<"$installed" || true)
[ -z "$leaked" ] || fail "its install holds: $(tr '\n' ' ' <<<"$leaked")"

# Compiled as C++17 with ice's header, and our own sources without -Werror.
commands=$(grep '"command":' "$work/consumer/compile_commands.json")
example_command=$(grep -F /example.cpp <<<"$commands")
[[ $example_command == *" -std=c++17 "* ]] || fail "the example is not compiled as C++17"
[[ ! $example_command =~ -std=(c|gnu)\+\+(2a|20|2b|23) ]] || fail "ice raised the example's standard"
if [ "$mode" = subdirectory ]; then
    ours=$(grep -F /cipher/src/ <<<"$commands")
    [ -n "$ours" ] || fail "no compile commands for ice's sources"
    # -Werror itself; a distribution's CXXFLAGS may hold -Werror=<warning> of their own.
    [[ ! $ours =~ \ -Werror(\ |\"|$) ]] || fail "our sources build with -Werror inside another project"
fi
echo "consumed as $mode: C++17, ${examples[*]}, a shared library of its own, nothing leaked"
