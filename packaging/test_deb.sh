#!/usr/bin/env bash
# cpack makes a .deb holding exactly the two tools and their man pages, with its control fields.
#   test_deb.sh <build folder>
set -euo pipefail
if ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: dpkg-deb is not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$1/CPackConfig.cmake" -B "$work" >/dev/null
deb=$(ls "$work"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $6 }' | sort | tr '\n' ' ')
expected="./usr/bin/ZQR_decrypt ./usr/bin/ZQR_encrypt ./usr/share/man/man1/ZQR_decrypt.1 ./usr/share/man/man1/ZQR_encrypt.1 "
[ "$contents" = "$expected" ] || { echo "package holds: $contents"; exit 1; }
for field in Package:zqr-encrypt Version:1.0.0 Section:utils; do
    value=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$value" = "${field#*:}" ] || { echo "${field%%:*} is '$value'"; exit 1; }
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ]

# Architecture names the machine in the tools' ELF header: e_machine, 2 bytes at offset 18, in
# the byte order given at offset 5 (1 little-endian, 2 big-endian).
dpkg-deb -x "$deb" "$work/root"
byte() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
tool="$work/root/usr/bin/ZQR_encrypt"
if [ "$(byte "$tool" 5)" = 1 ]; then
    machine=$(($(byte "$tool" 18) + 256 * $(byte "$tool" 19)))
else
    machine=$((256 * $(byte "$tool" 18) + $(byte "$tool" 19)))
fi
case $machine in
    62) expected_architecture=amd64 ;;
    183) expected_architecture=arm64 ;;
    22) expected_architecture=s390x ;;
    3) expected_architecture=i386 ;;
    *) echo "no Debian architecture known here for ELF machine $machine"; exit 1 ;;
esac
architecture=$(dpkg-deb -f "$deb" Architecture)
[ "$architecture" = "$expected_architecture" ] ||
    { echo "Architecture is '$architecture' for tools built for $expected_architecture"; exit 1; }
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || { echo "no Depends"; exit 1; }
echo "package $(basename "$deb") is complete"
