# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=bash
#
# Sourced by test_deb.sh, after the settings file: check_binaries <file>... holds each packaged
# program or shared library to what the build promises, read with readelf: stripped of symbols,
# debug information and the compiler's notes, and hardened (PIE for programs, the stack
# protector, RELRO, BIND_NOW; _FORTIFY_SOURCE from the compile commands). Sets static_tools to
# yes when the tools are linked statically (the linux-i686 preset does, for qemu-i386): they have
# no program interpreter, and nothing they import shows what they were compiled with.

static_tools=no

check_binaries() {
    local binary name sections header dynamic segments symbols static feature
    for binary in "$@"; do
        name=$(basename "$binary")
        sections=$(readelf -SW "$binary")
        if grep -Eq '\] \.(symtab|comment|note|debug_[a-z]+) ' <<<"$sections"; then
            fail "$name is not stripped: $(grep -Eo '\.(symtab|comment|note|debug_[a-z]+) ' <<<"$sections" | tr '\n' ' ')"
        fi
        # Read into variables first: grep -q leaving a pipe early would fail the pipeline.
        header=$(readelf -hW "$binary")
        dynamic=$(readelf -dW "$binary")
        segments=$(readelf -lW "$binary")
        symbols=$(readelf --dyn-syms -W "$binary")
        static=no
        if [[ $name != *.so* ]] && ! grep -q ' INTERP ' <<<"$segments"; then
            static=yes
            static_tools=yes
        fi
        for feature in $hardening; do
            case $feature in
                pie)
                    [[ $name == *.so* ]] ||
                        { grep -Eq 'Type: +DYN' <<<"$header" && grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic"; } ;;
                stack-protector) [ $static = yes ] || grep -q ' __stack_chk_fail' <<<"$symbols" ;;
                relro) grep -q GNU_RELRO <<<"$segments" ;;
                bindnow) grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" ;;
                fortify) true ;;  # below
                *) fail "unknown hardening feature $feature" ;;
            esac || fail "$name: no $feature"
        done
        # The C++ runtime linked into the tools, when the build says so: nothing of it left to
        # load at start. (The shared library always loads the system's.)
        if [[ $name != *.so* ]] && [ "$static_cxx_runtime" = 1 ] &&
            grep -Eq 'NEEDED.*\[(libstdc\+\+|libgcc_s)' <<<"$dynamic"; then
            fail "$name loads the C++ runtime although it is linked in: $(grep NEEDED <<<"$dynamic" | tr -s ' ')"
        fi
    done
}

# The sources of the tools and the library whose compile command lacks the extended regular
# expression.
compiled_without() {
    awk -v source_dir="$source_dir" -v flag="$1" '
        /"command":/ { command = $0 }
        /"file":/ && (index($0, source_dir "/tool/") || index($0, source_dir "/cipher/src/")) &&
            !index($0, source_dir "/tool/test/") && command !~ flag {
            print $2
        }' "$build/compile_commands.json"
}

# _FORTIFY_SOURCE leaves a mark (a __*_chk import) only where a call needs a check at run time,
# which none of the tools' calls does (see lintian-overrides), so its presence is read from the
# compile commands of every source of the tools and the library; so is the stack protector's in
# static tools.
check_compile_commands() {
    local unfortified unprotected
    if [[ " $hardening " == *" fortify "* ]]; then
        unfortified=$(compiled_without ' -D_FORTIFY_SOURCE=[1-9]')
        [ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE: $unfortified"
    fi
    if [[ " $hardening " == *" stack-protector "* ]] && [ $static_tools = yes ]; then
        unprotected=$(compiled_without ' -fstack-protector(-strong|-all)? ')
        [ -z "$unprotected" ] || fail "compiled without the stack protector: $unprotected"
    fi
}
