#!/usr/bin/env bash
# cpack makes a ZIP file for Windows holding the tools, the README and the man pages as plain
# text; each program stands alone, needing no DLL of the compiler's.
#   test_zip.sh <build folder> <settings file written by CMake>
set -euo pipefail
build=$1
# shellcheck source=/dev/null
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$(ls "$work"/*.zip)
top=$(basename "$zip" .zip)

expected=("$top/README.md" "$top/ZQR_decrypt.txt" "$top/ZQR_encrypt.txt")
if [ "$tools_built" = yes ]; then
    expected+=("$top/bin/ZQR_decrypt.exe" "$top/bin/ZQR_encrypt.exe")
fi
contents=$(cmake -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
[ "$contents" = "$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')" ] ||
    { echo "package holds: $contents"; exit 1; }

(cd "$work" && cmake -E tar xf "$zip")
for page in ZQR_encrypt ZQR_decrypt; do
    text="$work/$top/$page.txt"
    head -n1 "$text" | grep -q "^${page^^}(1)" || { echo "$page.txt has no man page header"; exit 1; }
    grep -q '^NAME$' "$text" || { echo "$page.txt has no NAME section"; exit 1; }
    if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$text"; then
        echo "$page.txt holds control characters (overstrikes or escapes)"; exit 1
    fi
done
cmp -s "$work/$top/README.md" "$(dirname "$0")/../README.md" || { echo "README.md differs"; exit 1; }

if [ "$tools_built" = yes ]; then
    objdump=x86_64-w64-mingw32-objdump
    if ! command -v $objdump >/dev/null; then
        echo "SKIP: $objdump is not installed, so the programs' imports cannot be read"
        exit 77
    fi
    for program in "$work/$top"/bin/*.exe; do
        dlls=$($objdump -p "$program" | awk '/DLL Name:/ { print tolower($3) }')
        if grep -E '^(libstdc\+\+|libgcc|libwinpthread)' <<<"$dlls"; then
            echo "$(basename "$program") needs the DLLs above"; exit 1
        fi
    done
fi
echo "package $(basename "$zip") is complete"
