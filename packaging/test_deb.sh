#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# cpack makes the Debian packages, split as Debian splits a library and its programs, and lintian
# accepts each: the tools (zqr-encrypt), the shared library (libzqr-ice<SONAME version>) and the
# development files (libzqr-ice-dev). Each holds what it should and nothing else, with its
# documentation where and as Debian wants it and its control fields right; the programs and the
# library are stripped and hardened as the build promises (read with readelf); no file clashes
# with another package's, even by case alone; and packing twice, with git and without, gives the
# same bytes, dated by SOURCE_DATE_EPOCH or else by the changelog. Without lintian, everything
# else is checked and the test says it skipped.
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

# The packages, each with its Section and the folder its files go to under /usr.
runtime_package=libzqr-ice$soversion
packages=("$package_name" libzqr-ice-dev)
[ "$shared_library" = no ] || packages+=("$runtime_package")
declare -A section=(["$package_name"]=utils [libzqr-ice-dev]=libdevel ["$runtime_package"]=libs)
libdir=usr/${libdir#/usr/}

# Packed twice without SOURCE_DATE_EPOCH, a second apart: with the machine's git on PATH, and
# with a git that fails as a missing one does (the sources may be a checkout). The packages take
# their time from the changelog's newest entry alone, so both give the same bytes, every file
# dated then; packed with SOURCE_DATE_EPOCH set, every file is dated by it.
mkdir "$work/no-git"
printf '#!/bin/sh\necho "git: command not found" >&2\nexit 127\n' >"$work/no-git/git"
chmod +x "$work/no-git/git"
pack() {  # <folder> [<environment assignment>...]
    local folder=$1
    shift
    env -u SOURCE_DATE_EPOCH "$@" cpack -G DEB --config "$build/CPackConfig.cmake" \
        -B "$work/$folder" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
}
pack 1
sleep 1
pack 2 PATH="$work/no-git:$PATH"
pack epoch SOURCE_DATE_EPOCH=1700000000
# <package file> <seconds since 1970>: every file in it dated then (minutes, as dpkg-deb shows).
dated() {
    local expected stamps
    expected=$(date -u -d "@$2" '+%Y-%m-%d %H:%M')
    stamps=$(TZ=UTC0 dpkg-deb -c "$1" | awk '{ print $4, $5 }' | sort -u)
    [ "$stamps" = "$expected" ] || fail "$(basename "$1") is dated $(tr '\n' ' ' <<<"$stamps"), not $expected"
}
# The changelog is one dpkg reads, its newest entry this version.
if command -v dpkg-parsechangelog >/dev/null; then
    newest=$(dpkg-parsechangelog -l "$here/changelog" -S Version) || fail "dpkg cannot read the changelog"
    [ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, not $version"
fi
changelog_date=$(sed -n 's/^ -- .*>  //p' "$here/changelog" | head -n1)
changelog_epoch=$(date -u -d "$changelog_date" +%s)
made=$(cd "$work/1" && ls -- *.deb | sed 's/_.*//' | sort | tr '\n' ' ')
[ "$made" = "$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')" ] || fail "packages made: $made"
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]=$(ls "$work"/1/"${package}"_*.deb)
    cmp -s "${deb[$package]}" "$work/2/$(basename "${deb[$package]}")" ||
        fail "$package packed with git and without it differs"
    dated "${deb[$package]}" "$changelog_epoch"
    dated "$work/epoch/$(basename "${deb[$package]}")" 1700000000
done

# Architecture names the machine in the tools' ELF header: the class at offset 4 (1 32-bit, 2
# 64-bit), the byte order at offset 5 (1 little-endian, 2 big-endian), e_machine in 2 bytes at
# offset 18 and, for 32-bit ARM, e_flags in 4 bytes at offset 36, whose hard-float bit (0x400)
# tells armhf from armel.
root=$work/root
mkdir "$root"
dpkg-deb -x "${deb[$package_name]}" "$root/$package_name"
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
tool="$root/$package_name/usr/bin/ZQR_encrypt"
class=$(byte "$tool" 4)
order=$(byte "$tool" 5)
machine=$(number "$tool" 18 2)
case $machine/$class/$order in
    62/2/1) architecture=amd64 ;;
    62/1/1) architecture=x32 ;;
    3/1/1) architecture=i386 ;;
    183/2/1) architecture=arm64 ;;
    40/1/1)
        if (($(number "$tool" 36 4) & 0x400)); then
            architecture=armhf
        else
            architecture=armel
        fi ;;
    22/2/2) architecture=s390x ;;
    21/2/1) architecture=ppc64el ;;
    243/2/1) architecture=riscv64 ;;
    8/2/1) architecture=mips64el ;;
    *) fail "no Debian architecture known here for ELF machine $machine, class $class, byte order $order" ;;
esac

# Each package: its control fields, its documentation, its files.
doc_files() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz"; }
for package in "${packages[@]}"; do
    file=${deb[$package]}
    field() { dpkg-deb -f "$file" "$1"; }
    for pair in Package:"$package" Version:"$version" Section:"${section[$package]}" \
                Maintainer:"$maintainer" Architecture:"$architecture" Source:"$package_name"; do
        [ "$(field "${pair%%:*}")" = "${pair#*:}" ] ||
            fail "$package: ${pair%%:*} is '$(field "${pair%%:*}")'"
    done
    [[ $(field Maintainer) =~ ^[^\<\>]+\ \<[^@\<\>]+@[^@\<\>]+\>$ ]] ||
        fail "$package: Maintainer is no 'Name <address>'"
    [ -n "$(field Description)" ] || fail "$package: no Description"

    case $package in
        "$package_name")
            required="usr/bin/ZQR_encrypt usr/bin/ZQR_decrypt usr/share/man/man1/ZQR_encrypt.1.gz
                      usr/share/man/man1/ZQR_decrypt.1.gz $(doc_files "$package")"
            allowed="usr/bin/ZQR_(en|de)crypt|usr/share/man/man1/ZQR_(en|de)crypt\.1\.gz"
            allowed+="|usr/share/lintian/overrides/$package"
            [ -n "$(field Depends)" ] || fail "$package: no Depends"
            # The C++ runtime linked into the tools, or shared with the system's and depended
            # on (a distribution's build; not where the whole program is static).
            tools_need=$(readelf -dW "$tool" | grep -Eo 'NEEDED.*\[lib(stdc\+\+|c\+\+)\.so' || true)
            if [ "$static_cxx_runtime" = 1 ]; then
                [[ ! $(field Depends) =~ libstdc\+\+6 ]] ||
                    fail "$package: Depends names libstdc++6 with the C++ runtime linked in"
            elif [ -n "$tools_need" ]; then
                [[ $(field Depends) =~ (^|\ )(libstdc\+\+6|libc\+\+1(-[0-9]+)?)(\ |,|$) ]] ||
                    fail "$package: the tools load the C++ runtime, but Depends is '$(field Depends)'"
            fi ;;
        "$runtime_package")
            required="$libdir/libzqr-ice.so.$library_version $libdir/libzqr-ice.so.$soversion
                      $(doc_files "$package")"
            allowed="$libdir/libzqr-ice\.so\.($library_version|$soversion)"
            # The C++ runtime it was built against: GNU's, or LLVM's in the libc++ build.
            [[ $(field Depends) =~ (^|[\ ,])(libstdc\+\+6|libc\+\+1(-[0-9]+)?)([\ ,]|$) ]] ||
                fail "$package: Depends is '$(field Depends)'" ;;
        libzqr-ice-dev)
            required="usr/include/ice/ice.h usr/include/ice/ice.hpp usr/include/ice/api.h
                      $libdir/pkgconfig/zqr-ice.pc $libdir/cmake/zqr-ice/zqr-iceConfig.cmake
                      $libdir/cmake/zqr-ice/zqr-iceConfigVersion.cmake
                      $libdir/cmake/zqr-ice/zqr-iceTargets.cmake $(doc_files "$package")"
            allowed="usr/include/ice/(ice\.h|ice\.hpp|api\.h)|$libdir/pkgconfig/zqr-ice\.pc"
            allowed+="|$libdir/cmake/zqr-ice/zqr-ice[A-Za-z-]*\.cmake"
            [ "$static_library" = no ] || required+=" $libdir/libzqr-ice.a"
            allowed+="|$libdir/libzqr-ice\.a"
            if [ "$shared_library" = yes ]; then
                required+=" $libdir/libzqr-ice.so"
                allowed+="|$libdir/libzqr-ice\.so"
                [ "$(field Depends)" = "$runtime_package (= $version)" ] ||
                    fail "$package: Depends is '$(field Depends)'"
            fi ;;
    esac
    allowed+="|usr/share/doc/$package/(copyright|changelog\.gz)"

    dpkg-deb -x "$file" "$root/$package"
    for path in $required; do
        # A link may lead into another package.
        [ -e "$root/$package/$path" ] || [ -L "$root/$package/$path" ] ||
            fail "not in $package: $path"
    done
    while read -r path; do
        [[ $path =~ ^($allowed)$ ]] || fail "unexpected in $package: $path"
    done < <(cd "$root/$package" && find . ! -type d | sed 's|^\./||')

    doc=$root/$package/usr/share/doc/$package
    gzip -t "$doc/changelog.gz" || fail "$package: changelog.gz is not gzip"
    read -r first_line < <(gzip -dc "$doc/changelog.gz")
    [[ $first_line == "$package_name ($version) "* ]] ||
        fail "$package: the changelog's newest entry is not $package_name $version: $first_line"
    # copyright: the licence in Debian's machine-readable form, its terms those of LICENSE.
    copyright=$doc/copyright
    format='Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
    [ "$(head -n1 "$copyright")" = "$format" ] || fail "$package: copyright is not machine-readable"
    grep -q '^License: BSD-2-Clause$' "$copyright" || fail "$package: copyright names no BSD-2-Clause"
    holder=$(sed -n 's/^Copyright (c) \([0-9]*\), \(.*\)$/\1 \2/p' "$here/../LICENSE")
    grep -qxF "Copyright: $holder" "$copyright" || fail "$package: copyright does not name '$holder'"
    sed -n '/^License: BSD-2-Clause$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' \
        >"$work/terms"
    sed -n '/^Redistribution/,$p' "$here/../LICENSE" | cmp -s - "$work/terms" ||
        fail "$package: the terms in copyright differ from LICENSE"
done
for page in "$root/$package_name"/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "$page is not gzip"
done

# The library's package: the SONAME its name says; the loader's cache updated by dpkg's ldconfig
# trigger, not by maintainer scripts; shlibs and symbols for the programs built against it.
if [ "$shared_library" = yes ]; then
    library=$root/$runtime_package/$libdir/libzqr-ice.so.$library_version
    soname=$(readelf -dW "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ "$soname" = "libzqr-ice.so.$soversion" ] || fail "the library's SONAME is '$soname'"
    dpkg-deb -e "${deb[$runtime_package]}" "$work/control"
    [ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger"
    for script in preinst postinst prerm postrm; do
        [ ! -e "$work/control/$script" ] || fail "$runtime_package has a $script"
    done
    grep -qxF "libzqr-ice $soversion $runtime_package (>= $version)" "$work/control/shlibs" ||
        fail "shlibs: $(cat "$work/control/shlibs")"
    head -n1 "$work/control/symbols" | grep -qxF "libzqr-ice.so.$soversion $runtime_package #MINVER#" ||
        fail "symbols: $(head -n1 "$work/control/symbols")"
fi
# The .pc file names where the packages install; the static library, stripped of its debug
# information and notes, keeps the index of its symbols that the linker reads.
grep -qxF 'prefix=/usr' "$root/libzqr-ice-dev/$libdir/pkgconfig/zqr-ice.pc" ||
    fail "zqr-ice.pc does not name /usr"
if [ "$static_library" = yes ]; then
    index=$("$nm" -s "$root/libzqr-ice-dev/$libdir/libzqr-ice.a")
    grep -q '^ice_key_new in ' <<<"$index" ||
        fail "the packaged static library has no index naming ice_key_new"
fi

# No file of one package is in another, nor, ignoring case, a file of a Debian package installed
# here (X11's libice-dev has libICE.a, libICE.so and pkgconfig/ice.pc).
ours=$(cd "$root" && find . ! -type d | sed 's|^\./[^/]*/|/|' | sort)
duplicated=$(uniq -d <<<"$ours")
[ -z "$duplicated" ] || fail "in more than one package: $duplicated"
if compgen -G '/var/lib/dpkg/info/*.list' >/dev/null; then
    clashes=$(sort -u /var/lib/dpkg/info/*.list | tr '[:upper:]' '[:lower:]' |
              grep -xF -f <(tr '[:upper:]' '[:lower:]' <<<"$ours") || true)
    [ -z "$clashes" ] || fail "also in an installed Debian package: $clashes"
fi

# shellcheck source=deb_binaries.sh
source "$here/deb_binaries.sh"
check_binaries "$root/$package_name"/usr/bin/*
[ "$shared_library" = no ] || check_binaries "$library"
check_compile_commands

# lintian, where it is installed, has nothing to say of any package, not even at the level of
# information. Hardening the build does not promise (ZQR_HARDENING=OFF, or left to the
# distribution's flags) is not held against it.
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
    if [ "$static_tools" = yes ]; then
        suppressed+=(statically-linked-binary shared-library-lacks-prerequisites)
        options+=(--no-override)
    fi
    suppress=$(IFS=,; echo "${suppressed[*]}")
    debs=()
    for package in "${packages[@]}"; do debs+=("${deb[$package]}"); done
    # lintian leaves cache files behind in its temporary folder: the work folder, removed at exit.
    tags=$(TMPDIR="$work" lintian --display-info --fail-on none "${options[@]}" \
           ${suppress:+--suppress-tags "$suppress"} "${debs[@]}" \
           2>"$work/lintian.err") || { cat "$work/lintian.err"; fail "lintian failed"; }
    # lintian reads programs as text too, [ ] and ( ) taken out, and now and then a run of machine
    # code spells what it takes for a misspelled word (armhf's tools once held "whE"). Such a
    # word, found in no source of ours, is no fault of the package: said, not held against it.
    kept=()
    while IFS= read -r line; do
        if [[ $line =~ \ spelling-error-in-binary\ ([^ ]+)\  ]] &&
           ! grep -rqwF -- "${BASH_REMATCH[1]}" "$source_dir/tool" "$source_dir/cipher/src" \
                 "$source_dir/cipher/include"; then
            echo "lintian, not our text: $line"
        elif [ -n "$line" ]; then
            kept+=("$line")
        fi
    done <<<"$tags"
    tags=$(printf '%s\n' "${kept[@]}")
    [ ${#kept[@]} -eq 0 ] || fail "lintian: $tags"
    echo "lintian: clean"
fi
echo "packages complete: $(cd "$work/1" && ls -- *.deb | tr '\n' ' ')"
if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed; everything else was checked"
    exit 77
fi
