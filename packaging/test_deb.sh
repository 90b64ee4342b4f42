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
echo "package $(basename "$deb") is complete"
