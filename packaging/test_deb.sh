#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# cpack makes a Debian package of the tools that lintian accepts: the tools stripped and hardened
# as the build promises (read with readelf), documentation where and as Debian wants it, the
# control fields right, and the same bytes each time it is packed.
#   test_deb.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
for command in dpkg-deb readelf; do
    if ! command -v $command >/dev/null; then
        echo "SKIP: $command is not installed"
        exit 77
    fi
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# Packed twice without SOURCE_DATE_EPOCH in the environment, a second apart: the package takes
# its times from the sources, so both packings give the same bytes.
for run in 1 2; do
    env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/$run" \
        >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
    sleep 1
done
deb=$(ls "$work"/1/*.deb)
cmp -s "$deb" "$work/2/$(basename "$deb")" || fail "two packings of one build differ"

field() { dpkg-deb -f "$deb" "$1"; }
for pair in Package:"$package_name" Version:"$version" Section:utils Maintainer:"$maintainer"; do
    [ "$(field "${pair%%:*}")" = "${pair#*:}" ] || fail "${pair%%:*} is '$(field "${pair%%:*}")'"
done
[[ $(field Maintainer) =~ ^[^\<\>]+\ \<[^@\<\>]+@[^@\<\>]+\>$ ]] ||
    fail "Maintainer is no 'Name <address>'"
[ -n "$(field Description)" ] || fail "no Description"
[ -n "$(field Depends)" ] || fail "no Depends"

# The files: the tools, their man pages compressed, the copyright and changelog, lintian's
# overrides; nothing else.
root=$work/root
dpkg-deb -x "$deb" "$root"
doc=usr/share/doc/$package_name
required=(usr/bin/ZQR_encrypt usr/bin/ZQR_decrypt usr/share/man/man1/ZQR_encrypt.1.gz
          usr/share/man/man1/ZQR_decrypt.1.gz "$doc/copyright" "$doc/changelog.gz")
for file in "${required[@]}"; do
    [ -f "$root/$file" ] || fail "not in the package: $file"
done
while read -r file; do
    case $file in
        usr/bin/* | usr/share/man/man1/*.1.gz | "$doc"/* | usr/share/lintian/overrides/"$package_name") ;;
        *) fail "unexpected in the package: $file" ;;
    esac
done < <(cd "$root" && find . -type f | sed 's|^\./||')
for file in "$root"/usr/share/man/man1/*.gz "$root/$doc/changelog.gz"; do
    gzip -t "$file" || fail "$file is not gzip"
done
read -r first_line < <(gzip -dc "$root/$doc/changelog.gz")
[[ $first_line == "$package_name ($version) "* ]] ||
    fail "the changelog's newest entry is not $package_name $version: $first_line"

# copyright: the licence in Debian's machine-readable form, its terms those of LICENSE.
copyright=$root/$doc/copyright
format='Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
[ "$(head -n1 "$copyright")" = "$format" ] || fail "copyright is not in the machine-readable format"
grep -q '^License: BSD-2-Clause$' "$copyright" || fail "copyright names no BSD-2-Clause licence"
holder=$(sed -n 's/^Copyright (c) \([0-9]*\), \(.*\)$/\1 \2/p' "$here/../LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name '$holder'"
sed -n '/^License: BSD-2-Clause$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' \
    >"$work/terms"
sed -n '/^Redistribution/,$p' "$here/../LICENSE" | cmp -s - "$work/terms" ||
    fail "the terms in copyright differ from LICENSE"

# Architecture names the machine in the tools' ELF header: the class at offset 4 (1 32-bit, 2
# 64-bit), the byte order at offset 5 (1 little-endian, 2 big-endian), e_machine in 2 bytes at
# offset 18 and, for 32-bit ARM, e_flags in 4 bytes at offset 36, whose hard-float bit (0x400)
# tells armhf from armel.
byte() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
number() {  # <file> <offset> <bytes>, in the file's byte order
    local value=0 i
    for ((i = 0; i < $3; i++)); do
        if [ "$order" = 1 ]; then
            value=$((value + ($(byte "$1" $(($2 + i))) << (8 * i))))
        else
            value=$(((value << 8) + $(byte "$1" $(($2 + i)))))
        fi
    done
    echo "$value"
}
tool="$root/usr/bin/ZQR_encrypt"
class=$(byte "$tool" 4)
order=$(byte "$tool" 5)
machine=$(number "$tool" 18 2)
case $machine/$class/$order in
    62/2/1) expected_architecture=amd64 ;;
    62/1/1) expected_architecture=x32 ;;
    3/1/1) expected_architecture=i386 ;;
    183/2/1) expected_architecture=arm64 ;;
    40/1/1)
        if (($(number "$tool" 36 4) & 0x400)); then
            expected_architecture=armhf
        else
            expected_architecture=armel
        fi ;;
    22/2/2) expected_architecture=s390x ;;
    21/2/1) expected_architecture=ppc64el ;;
    243/2/1) expected_architecture=riscv64 ;;
    8/2/1) expected_architecture=mips64el ;;
    *) fail "no Debian architecture known here for ELF machine $machine, class $class, byte order $order" ;;
esac
[ "$(field Architecture)" = "$expected_architecture" ] ||
    fail "Architecture is '$(field Architecture)' for tools built for $expected_architecture"

# Statically linked tools (the linux-i686 preset links everything so, for qemu-i386) have no
# program interpreter, and nothing they import shows what they were compiled with.
if readelf -lW "$root/usr/bin/ZQR_encrypt" | grep -q ' INTERP '; then
    static=no
else
    static=yes
fi

# Each packaged tool: stripped of symbols, debug information and the compiler's notes, and
# hardened as the build promises.
for tool in "$root"/usr/bin/*; do
    name=$(basename "$tool")
    sections=$(readelf -SW "$tool")
    if grep -Eq '\] \.(symtab|comment|note|debug_[a-z]+) ' <<<"$sections"; then
        fail "$name is not stripped: $(grep -Eo '\.(symtab|comment|note|debug_[a-z]+) ' <<<"$sections" | tr '\n' ' ')"
    fi
    # Read into variables first: grep -q leaving a pipe early would fail the pipeline.
    header=$(readelf -hW "$tool")
    dynamic=$(readelf -dW "$tool")
    segments=$(readelf -lW "$tool")
    symbols=$(readelf --dyn-syms -W "$tool")
    for feature in $hardening; do
        case $feature in
            pie) grep -Eq 'Type: +DYN' <<<"$header" && grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" ;;
            stack-protector) [ $static = yes ] || grep -q ' __stack_chk_fail' <<<"$symbols" ;;
            relro) grep -q GNU_RELRO <<<"$segments" ;;
            bindnow) grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" ;;
            fortify) true ;;  # below
            *) fail "unknown hardening feature $feature" ;;
        esac || fail "$name: no $feature"
    done
    # The C++ runtime linked in, when the build says so: nothing of it left to load at start.
    if [ "$static_cxx_runtime" = 1 ] && grep -Eq 'NEEDED.*\[(libstdc\+\+|libgcc_s)' <<<"$dynamic"; then
        fail "$name loads the C++ runtime although it is linked in: $(grep NEEDED <<<"$dynamic" | tr -s ' ')"
    fi
done

# The sources linked into the tools whose compile command lacks the extended regular expression.
compiled_without() {
    awk -v source_dir="$source_dir" -v flag="$1" '
        /"command":/ { command = $0 }
        /"file":/ && (index($0, source_dir "/tool/") || index($0, source_dir "/cipher/src/")) &&
            !index($0, source_dir "/tool/test/") && command !~ flag {
            print $2
        }' "$build/compile_commands.json"
}
# _FORTIFY_SOURCE leaves a mark (a __*_chk import) only where a call needs a check at run time,
# which none of the tools' calls does (see lintian-overrides), so its presence is read from
# the compile commands of every source linked into the tools; so is the stack protector's in
# static tools.
if [[ " $hardening " == *" fortify "* ]]; then
    unfortified=$(compiled_without ' -D_FORTIFY_SOURCE=[1-9]')
    [ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE: $unfortified"
fi
if [[ " $hardening " == *" stack-protector "* ]] && [ $static = yes ]; then
    unprotected=$(compiled_without ' -fstack-protector(-strong|-all)? ')
    [ -z "$unprotected" ] || fail "compiled without the stack protector: $unprotected"
fi

# lintian, where it is installed, has nothing to say, not even at the level of information.
# Hardening the build does not promise (ZQR_HARDENING=OFF, or left to the distribution's flags)
# is not held against it.
if command -v lintian >/dev/null; then
    suppressed=()
    for pair in pie:hardening-no-pie relro:hardening-no-relro bindnow:hardening-no-bindnow; do
        [[ " $hardening " == *" ${pair%%:*} "* ]] || suppressed+=("${pair#*:}")
    done
    # Debian links its programs dynamically, and lintian says so of static ones (a static PIE
    # looks to it like a shared library that names no libraries). Nor does its fortify check
    # apply to tools that import nothing from libc, which would leave the package's override
    # unused: static tools are judged without it.
    options=()
    if [ $static = yes ]; then
        suppressed+=(statically-linked-binary shared-library-lacks-prerequisites)
        options+=(--no-override)
    fi
    suppress=$(IFS=,; echo "${suppressed[*]}")
    tags=$(lintian --display-info --fail-on none "${options[@]}" \
           ${suppress:+--suppress-tags "$suppress"} "$deb" \
           2>"$work/lintian.err") || { cat "$work/lintian.err"; fail "lintian failed"; }
    [ -z "$tags" ] || fail "lintian: $tags"
    echo "lintian: clean"
else
    echo "lintian is not installed: not run"
fi
echo "package $(basename "$deb") is complete"
