#!/usr/bin/env bash
# Thin-ICE ECB encryption on every path, with OpenSSL's Blowfish, CAST5 and DES in ECB for scale,
# all measured in one run and printed as ratios: the machines are shared and noisy, so only
# figures taken together compare.
#   bench/speed_ratios.sh [build folder] [seconds per OpenSSL cipher]
# OpenSSL 3 keeps these ciphers in its legacy provider. A path this machine lacks is left out.
set -euo pipefail

build=${1:-build/default}
seconds=${2:-3}
bench=$build/bench/ice_bench

# Name and bytes per second, one line each: the fastest of five repetitions, since other work
# on a shared machine only ever slows a repetition down.
ice_figures=$("$bench" \
    --benchmark_filter='^BM_encrypt_block/|^BM_path/encrypt_' --benchmark_repetitions=5 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ && $6 != "" && $1 !~ /_(mean|median|stddev|cv)"$/ {
        name = $1; gsub(/"/, "", name); sub(/\/[0-9]+$/, "", name)
        sub(/^BM_encrypt_block$/, "ICE single block", name)
        sub(/^BM_path\/encrypt_/, "ICE bulk ", name)
        if (!(name in best)) order[++n] = name
        if ($6 > best[name]) best[name] = $6 }
        END { for (i = 1; i <= n; i++) printf "%s\t%s\n", order[i], best[order[i]] }')

openssl_figures=""
for cipher in bf-ecb cast5-ecb des-ecb; do
    figure=$(openssl speed -provider legacy -provider default -mr -evp "$cipher" -bytes 16384 \
        -seconds "$seconds" 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')
    openssl_figures+=$(printf 'OpenSSL %s\t%s' "${cipher^^}" "$figure")$'\n'
done

printf '%s\n%s' "$ice_figures" "$openssl_figures" | awk -F'\t' '
    NF == 2 { name[++n] = $1; rate[n] = $2; if ($1 == "ICE bulk portable") portable = $2
              if ($1 == "OpenSSL BF-ECB") blowfish = $2 }
    END {
        printf "%-20s %10s %12s %14s\n", "", "MB/s", "/ portable", "/ BF-ECB"
        for (i = 1; i <= n; i++)
            printf "%-20s %10.0f %12.2f %14.2f\n", name[i], rate[i] / 1e6,
                   portable ? rate[i] / portable : 0, blowfish ? rate[i] / blowfish : 0
    }'
