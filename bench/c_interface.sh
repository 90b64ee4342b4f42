#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The C interface's bulk call (ice_encrypt_blocks, with its checks) against the C++ one
# (ice::encrypt_blocks) on the same sizes, in one sitting: medians of the repetitions, run in
# random order, and their ratio.
#   bench/c_interface.sh [build folder] [repetitions]
set -euo pipefail

build=${1:-build/default}
repetitions=${2:-15}

"$build/bench/ice_bench" --benchmark_filter='^BM_(c_bulk|bulk/encrypt)/' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ && $6 != "" {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        size = name; sub(/.*\//, "", size)
        if (name ~ /^BM_c_bulk/) c[size] = $6; else cxx[size] = $6
    }
    END {
        printf "%10s %14s %14s %10s\n", "bytes", "C++ MB/s", "C MB/s", "C / C++"
        for (size in c) {
            if (size in cxx) {
                printf "%10d %14.0f %14.0f %10.3f\n", size, cxx[size] / 1e6, c[size] / 1e6,
                       c[size] / cxx[size]
            }
        }
    }' | sort -n
