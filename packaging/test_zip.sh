#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# cpack makes a ZIP file for Windows users: the two programs, stripped, each with a version
# resource and needing no DLL of the compiler's; a README.txt written for Windows and the
# licence, both with Windows line ends; no man pages.
#   test_zip.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
zip=$(ls "$work"/*.zip)
top=$(basename "$zip" .zip)

expected=("$top/LICENSE.txt" "$top/README.txt")
if [ "$tools_built" = yes ]; then
    expected+=("$top/bin/ZQR_decrypt.exe" "$top/bin/ZQR_encrypt.exe")
fi
contents=$(cmake -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
[ "$contents" = "$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')" ] ||
    fail "package holds: $contents"
(cd "$work" && cmake -E tar xf "$zip")

# Windows text: every line ends in CR LF.
for text in README.txt LICENSE.txt; do
    file=$work/$top/$text
    [ -s "$file" ] || fail "$text is empty"
    if LC_ALL=C grep -q $'[^\r]$\|^$' "$file"; then
        fail "$text has lines without CR LF"
    fi
done
tr -d '\r' <"$work/$top/LICENSE.txt" | cmp -s - "$here/../LICENSE" || fail "LICENSE.txt is not LICENSE"

# README.txt: this version, no set-up of a POSIX system, and each message of docs/tools.md's table
# with its status.
readme=$(tr -d '\r' <"$work/$top/README.txt")
[[ $readme == *"ZQR_encrypt $version for Windows"* ]] || fail "README.txt does not name version $version"
if grep -Eiw 'apt-get|cmake|sudo|chmod|umask|/dev/[a-z]+|\.deb' <<<"$readme"; then
    fail "README.txt speaks of the POSIX set-up above"
fi
rows=$(grep -E '^\| [0-9]+ (\(-1\) )?\| `' "$here/../docs/tools.md")
[ -n "$rows" ] || fail "no statuses found in docs/tools.md"
while IFS='|' read -r _ status message _; do
    status=$(sed -E 's/^ *[0-9]+ \((-1)\) *$/\1/; s/^ *([0-9]+) *$/\1/' <<<"$status")
    message=$(sed -E 's/^ *`(.*)` *$/\1/' <<<"$message")
    grep -qxF -e "$(printf '%-4s %s' "$status" "$message")" <<<"$readme" ||
        fail "README.txt lacks status $status with '$message'"
done <<<"$rows"

if [ "$tools_built" = yes ]; then
    objdump=x86_64-w64-mingw32-objdump
    if ! command -v $objdump >/dev/null; then
        echo "SKIP: $objdump is not installed, so the programs cannot be read"
        exit 77
    fi
    for program in "$work/$top"/bin/*.exe; do
        name=$(basename "$program")
        dlls=$($objdump -p "$program" | awk '/DLL Name:/ { print tolower($3) }')
        if grep -E '^(libstdc\+\+|libgcc|libwinpthread)' <<<"$dlls"; then
            fail "$name needs the DLLs above"
        fi
        sections=$($objdump -h "$program")
        if grep -Eq ' \.debug_' <<<"$sections"; then
            fail "$name carries debug sections"
        fi
        [[ $($objdump -t "$program") == *"no symbols"* ]] || fail "$name carries a symbol table"
        grep -Eq ' \.rsrc ' <<<"$sections" || fail "$name has no resources"
        # The version resource's strings are UTF-16; without the zero bytes they read as ASCII.
        strings=$(LC_ALL=C tr -d '\0' <"$program" | LC_ALL=C tr -c '[:print:]' '\n')
        for entry in "FileVersion$version" "ProductVersion$version" "OriginalFilename$name" \
                     "LegalCopyright" "ProductNameZQR_encrypt"; do
            grep -qF "$entry" <<<"$strings" || fail "$name: no $entry in its version resource"
        done
        echo "$name: $(wc -c <"$program") bytes"
    done
fi
echo "package $(basename "$zip") is complete"
