#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# ZQR_encrypt of two builds on the same file, runs alternating so that a machine that slows down
# for a while slows both alike: the median wall time of each and their ratio, once on the path
# the machine takes and once on the portable loop (ICE_SIMD=portable). The file goes to memory
# (/dev/shm, where the flush costs nothing) unless WORKDIR names another folder, so that the
# figures are the tools' own work.
#   bench/compare_tools.sh <build folder A> <build folder B> [runs] [MiB]
set -euo pipefail

a=$1/tool/ZQR_encrypt
b=$2/tool/ZQR_encrypt
runs=${3:-9}
size_mib=${4:-256}
stopwatch=$2/bench/stopwatch
for program in "$a" "$b" "$stopwatch"; do
    [ -x "$program" ] || { echo "missing $program" >&2; exit 2; }
done
work=$(mktemp -d "${WORKDIR:-/dev/shm}/zqr-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom >"$work/source"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for simd in "" portable; do
    a_times=() b_times=()
    for ((i = 0; i < runs; i++)); do
        for side in a b; do
            rm -f "$work/out"
            read -r seconds _ < <(env ${simd:+ICE_SIMD=$simd} "$stopwatch" run -- "${!side}" \
                "$work/source" "$work/out")
            if [ $side = a ]; then a_times+=("$seconds"); else b_times+=("$seconds"); fi
        done
    done
    a_s=$(printf '%s\n' "${a_times[@]}" | median)
    b_s=$(printf '%s\n' "${b_times[@]}" | median)
    awk -v path="${simd:-fastest}" -v a="$a_s" -v b="$b_s" -v mib="$size_mib" -v runs="$runs" \
        'BEGIN { printf "%s path, %d MiB, medians of %d: A %.3f s, B %.3f s, B / A %.3f\n", path, mib, runs, a, b, b / a }'
done
