#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Times ZQR_encrypt end to end on a 256 MiB and a 1 GiB file and compares it, in the same
# sitting, with the bulk cipher alone over as many bytes, with `cat src > out` followed by a flush
# of `out` and its folder (the same work for the disk: the tool flushes its output before it
# reports success), with plain `cat`, and with `openssl enc -bf-ecb -nopad`; prints each ratio and
# the tool's peak memory.
#   bench/tool_throughput.sh [build folder] [runs]
# The files go to the build folder's file system (the project's disk); set WORKDIR to time
# another one. COMPARE_PATHS="avx2-tower avx2" also times the tool with ICE_SIMD set to each path
# named, in the same alternation, and prints each against the first. Runs of the four commands alternate, so that a machine that slows down for a
# while slows all of them alike; each figure is the median of its runs.
set -euo pipefail

build=${1:-build/default}
runs=${2:-5}
tool=$build/tool/ZQR_encrypt
stopwatch=$build/bench/stopwatch
for program in "$tool" "$stopwatch"; do
    [ -x "$program" ] || { echo "missing $program: build the default preset first" >&2; exit 2; }
done
have_openssl=false
if command -v openssl >/dev/null &&
    openssl enc -bf-ecb -nopad -K 000102030405060708090a0b0c0d0e0f -provider legacy -provider default \
        -in /dev/null -out /dev/null 2>/dev/null; then
    have_openssl=true
fi

work=$(mktemp -d "${WORKDIR:-$build}/zqr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "files in $work ($(df --output=fstype "$work" | tail -n 1)); $runs runs each"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for size_mib in 256 1024; do
    bytes=$((size_mib << 20))
    head -c "$bytes" /dev/urandom >"$work/source"
    cat "$work/source" >/dev/null
    tool_times=() cat_times=() flushed_times=() ssl_times=() cipher_times=() peak_kib=0
    declare -A path_times=()
    for ((i = 0; i < runs; i++)); do
        rm -f "$work/out"
        read -r seconds kib < <("$stopwatch" run -- "$tool" "$work/source" "$work/out")
        tool_times+=("$seconds")
        ((kib > peak_kib)) && peak_kib=$kib
        rm -f "$work/out"
        read -r seconds _ < <("$stopwatch" run --out "$work/out" --flush "$work/out" -- \
            cat "$work/source")
        flushed_times+=("$seconds")
        rm -f "$work/out"
        read -r seconds _ < <("$stopwatch" run --out "$work/out" -- cat "$work/source")
        cat_times+=("$seconds")
        if $have_openssl; then
            rm -f "$work/out"
            read -r seconds _ < <("$stopwatch" run -- openssl enc -bf-ecb -nopad \
                -K 9e27c45d83b116e89e27c45d83b116e8 -provider legacy -provider default \
                -in "$work/source" -out "$work/out")
            ssl_times+=("$seconds")
        fi
        cipher_times+=("$("$stopwatch" cipher "$bytes")")
        for path in ${COMPARE_PATHS:-}; do
            rm -f "$work/out"
            read -r seconds _ < <(ICE_SIMD=$path "$stopwatch" run -- "$tool" "$work/source" "$work/out")
            path_times[$path]+="$seconds "
        done
    done
    tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
    cat_s=$(printf '%s\n' "${cat_times[@]}" | median)
    flushed_s=$(printf '%s\n' "${flushed_times[@]}" | median)
    cipher=$(printf '%s\n' "${cipher_times[@]}" | median)
    echo
    echo "${size_mib} MiB: ZQR_encrypt $(ratio "$tool_s" 1)s, cat and flush $(ratio "$flushed_s" 1)s," \
        "cat $(ratio "$cat_s" 1)s, bulk cipher alone $(ratio "$cipher" 1)s (medians)"
    echo "  tool speed / bulk cipher alone:    $(ratio "$cipher" "$tool_s")"
    echo "  tool wall time / cat and flush:    $(ratio "$tool_s" "$flushed_s")  (goal: 1.2 or less)"
    echo "  tool wall time / cat:              $(ratio "$tool_s" "$cat_s")"
    if $have_openssl; then
        ssl=$(printf '%s\n' "${ssl_times[@]}" | median)
        echo "  tool wall time / openssl bf-ecb:   $(ratio "$tool_s" "$ssl")  (goal: 0.15 or less)"
    fi
    echo "  tool peak resident memory:         $((peak_kib / 1024)) MiB  (goal: 16 or less)"
    first_path=""
    for path in ${COMPARE_PATHS:-}; do
        path_s=$(printf '%s\n' ${path_times[$path]} | median)
        if [ -z "$first_path" ]; then
            first_path=$path first_s=$path_s
            echo "  tool forced to $path:  $(ratio "$path_s" 1)s (median)"
        else
            echo "  tool forced to $path:  $(ratio "$path_s" 1)s; forced to $first_path / forced to $path: $(ratio "$first_s" "$path_s")"
        fi
    done
done
