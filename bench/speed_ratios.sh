#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Thin-ICE ECB encryption on every path, with OpenSSL's Blowfish, CAST5 and DES in ECB for scale,
# all measured in one sitting and printed as ratios: the machines are shared and noisy, so only
# figures taken together compare.
#   bench/speed_ratios.sh [build folder] [seconds per OpenSSL cipher] [repetitions]
# ICE's figures are medians of the repetitions, run in random order so that a slow spell of the
# machine falls on every path alike; OpenSSL's are one run each, taken between ICE's. OpenSSL 3
# keeps these ciphers in its legacy provider. A path this machine lacks is left out.
set -euo pipefail

build=${1:-build/default}
seconds=${2:-3}
repetitions=${3:-9}
bench=$build/bench/ice_bench

# Name and bytes per second, one line each.
ice_figures() {
    "$bench" --benchmark_filter='^BM_encrypt_block/|^BM_path/encrypt_' \
        --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"BM_.*_median"/ && $6 != "" {
            name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/[0-9]+$/, "", name)
            sub(/^BM_encrypt_block$/, "ICE single block", name)
            sub(/^BM_path\/encrypt_/, "ICE bulk ", name); gsub(/_/, "-", name)
            printf "%s\t%s\n", name, $6 }'
}

openssl_figure() {
    local figure
    figure=$(openssl speed -provider legacy -provider default -mr -evp "$1" -bytes 16384 \
        -seconds "$seconds" 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')
    printf 'OpenSSL %s\t%s\n' "${1^^}" "$figure"
}

{
    ice_figures
    openssl_figure bf-ecb
    openssl_figure cast5-ecb
    openssl_figure des-ecb
} | awk -F'\t' '
    NF == 2 && $2 > 0 { by_name[$1] = $2 }
    END {
        split("ICE single block,ICE bulk portable,ICE bulk avx2,ICE bulk avx512," \
              "ICE bulk avx2-tower,ICE bulk avx512-tower,ICE bulk avx2-gfni," \
              "ICE bulk avx512-gfni,OpenSSL BF-ECB,OpenSSL CAST5-ECB,OpenSSL DES-ECB", order, ",")
        portable = by_name["ICE bulk portable"]; blowfish = by_name["OpenSSL BF-ECB"]
        printf "%-22s %10s %12s %14s\n", "", "MB/s", "/ portable", "/ BF-ECB"
        for (i = 1; i in order; i++) {
            if (!(order[i] in by_name)) continue
            rate = by_name[order[i]]
            printf "%-22s %10.0f %12.2f %14.2f\n", order[i], rate / 1e6,
                   portable ? rate / portable : 0, blowfish ? rate / blowfish : 0
        }
        # Each table-free path against the gather path of its register width, and the tower
        # paths against the portable loop and each other.
        n = split("avx512-gfni avx512,avx2-gfni avx2,avx512-tower avx512,avx2-tower avx2," \
                  "avx2-tower portable,avx512-tower avx2-tower", pairs, ",")
        printf "\n"
        for (i = 1; i <= n; i++) {
            split(pairs[i], pair, " ")
            a = by_name["ICE bulk " pair[1]]; b = by_name["ICE bulk " pair[2]]
            if (a && b) printf "%s / %s: %.2f\n", pair[1], pair[2], a / b
        }
    }'
