#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# ZQR_encrypt of two builds on the same file, runs alternating so that a machine that slows down
# for a while slows both alike: the medians of each one's wall time and CPU time (user and
# system, which other users of a shared machine disturb less) and their ratios, once on the path
# the machine takes and once on the portable loop (ICE_SIMD=portable). The file goes to memory
# (/dev/shm, where the flush costs nothing) unless WORKDIR names another folder, so that the
# figures are the tools' own work. Needs GNU time (/usr/bin/time, Debian's `time`).
#   bench/compare_tools.sh <build folder A> <build folder B> [runs] [MiB]
set -euo pipefail

a=$1/tool/ZQR_encrypt
b=$2/tool/ZQR_encrypt
runs=${3:-9}
size_mib=${4:-256}
for program in "$a" "$b" /usr/bin/time; do
    [ -x "$program" ] || { echo "missing $program" >&2; exit 2; }
done
work=$(mktemp -d "${WORKDIR:-/dev/shm}/zqr-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom >"$work/source"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for simd in "" portable; do
    : >"$work/a" && : >"$work/b"
    for ((i = 0; i < runs; i++)); do
        for side in a b; do
            rm -f "$work/out"
            # Wall seconds, then user plus system seconds.
            env ${simd:+ICE_SIMD=$simd} /usr/bin/time -f '%e %U %S' -o "$work/time" \
                "${!side}" "$work/source" "$work/out"
            awk '{ print $1, $2 + $3 }' "$work/time" >>"$work/$side"
        done
    done
    a_wall=$(cut -d' ' -f1 "$work/a" | median) a_cpu=$(cut -d' ' -f2 "$work/a" | median)
    b_wall=$(cut -d' ' -f1 "$work/b" | median) b_cpu=$(cut -d' ' -f2 "$work/b" | median)
    awk -v path="${simd:-fastest}" -v mib="$size_mib" -v runs="$runs" -v aw="$a_wall" \
        -v ac="$a_cpu" -v bw="$b_wall" -v bc="$b_cpu" 'BEGIN {
            printf "%s path, %d MiB, medians of %d: wall A %.2f s, B %.2f s, B / A %.3f;", path,
                   mib, runs, aw, bw, bw / aw
            printf " CPU A %.2f s, B %.2f s, B / A %.3f\n", ac, bc, bc / ac }'
done
