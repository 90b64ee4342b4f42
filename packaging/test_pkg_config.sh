#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# A C99 program finds the installed library with pkg-config, as docs/library.md says:
#   cc -std=c99 -pedantic -Wall -Werror prog.c $(pkg-config --cflags --libs zqr-ice)
# linked to the shared library, or (static) -static with `pkg-config --static`, which must name
# everything else the static library needs. Both the library guide's C example, which must print what
# the guide shows, and the C interface's test program, over the cipher's known answers and the
# tools' bytes. Programs built for another machine run through the build's launcher.
#   test_pkg_config.sh shared|static <build folder> <settings file written by CMake>
set -euo pipefail
kind=$1
build=$2
# shellcheck source=/dev/null
source "$3"
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "$*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

command -v pkg-config >/dev/null || skip "pkg-config is not installed"
if [ "$kind" = shared ]; then
    [ "$shared_library" = yes ] || skip "this build installs no shared library"
else
    [ "$static_library" = yes ] || skip "this build installs no static library"
    [ -z "$link_flags" ] || skip "a static program cannot hold the sanitizers' runtime"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
for component in runtime development; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
# Only this module, as a cross build would have it.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
[ "$(pkg-config --modversion zqr-ice)" = "$version" ] || fail "zqr-ice is not version $version"
static=()
if [ "$kind" = static ]; then
    static=(--static)
fi
read -r -a flags <<<"$(pkg-config "${static[@]}" --cflags --libs zqr-ice)"
if [ "$kind" = static ]; then
    flags=(-static "${flags[@]}")
fi
read -r -a extra <<<"$link_flags"

# shellcheck source=doc_example.sh
source "$here/doc_example.sh"
doc_example "$source_dir/docs/library.md" c "$work/example.c" "$work/example.expected"
build_program() {  # <source> <program>
    "$c_compiler" -std=c99 -pedantic -Wall -Werror -o "$2" "$1" "${flags[@]}" "${extra[@]}" \
        >"$work/compile.log" 2>&1 ||
        { cat "$work/compile.log"; fail "$(basename "$1") does not build with: ${flags[*]}"; }
}
build_program "$work/example.c" "$work/example$executable_suffix"
build_program "$source_dir/cipher/test/c_api_c99_test.c" "$work/known_answers$executable_suffix"

# Linked as asked: to the shared library by its SONAME (or the DLL), or to no library of ours.
imports=$("$objdump" -p "$work/example$executable_suffix" |
          awk '/^ *NEEDED / { print $2 } /DLL Name:/ { print $3 }')
if [ "$kind" = shared ]; then
    grep -qxE "libzqr-ice\.so\.$soversion|libzqr-ice\.dll" <<<"$imports" ||
        fail "the program does not load the shared library: $(tr '\n' ' ' <<<"$imports")"
elif grep -q zqr-ice <<<"$imports"; then
    fail "the static program loads: $(tr '\n' ' ' <<<"$imports")"
fi

# Run from the install: the loader finds the library there, Wine along its PATH.
run() {
    LD_LIBRARY_PATH="$prefix/$libdir" WINEPATH="$prefix/bin" "${launcher[@]}" "$@"
}
run "$work/example$executable_suffix" | tr -d '\r' >"$work/example.out"
diff "$work/example.expected" "$work/example.out" ||
    fail "the C example prints otherwise than docs/library.md says"
testdata=$source_dir/cipher/test/testdata
run "$work/known_answers$executable_suffix" "$testdata/blocks.txt" "$testdata/runs.txt" \
    --tool "$source_dir/tool/test/testdata/tool.txt" | tr -d '\r'
echo "built with ${flags[*]}: the library guide's C example and the known answers"
