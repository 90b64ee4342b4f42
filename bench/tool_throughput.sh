#!/usr/bin/env bash
# Times ZQR_encrypt end to end on a 256 MiB file and compares it with the cipher's bulk ECB
# throughput measured in the same run.
#   bench/tool_throughput.sh [build folder] [runs]
# The files go to /dev/shm where it can be written, so that the figure is the tool's and not
# the disk's; set WORKDIR to time another file system.
set -euo pipefail

build=${1:-build/default}
runs=${2:-7}
tool=$build/tool/ZQR_encrypt
bench=$build/bench/ice_bench
size_mib=256

if [ -z "${WORKDIR:-}" ]; then
    WORKDIR=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && WORKDIR=/dev/shm
fi
work=$(mktemp -d "$WORKDIR/zqr-bench-XXXXXX")
echo "files in $WORKDIR"
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom >"$work/source"
"$tool" "$work/source" "$work/warm"  # page cache and first-touch costs out of the way

times=()
for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$tool" "$work/source" "$work/out"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
    rm -f "$work/out"
done
# The fastest run shows what the machine allows; the median, what a user typically sees. On a
# virtual machine whose host reclaims freed memory, fresh pages sometimes cost several times more.
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median_us=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
fastest_us=$(head -n 1 <<<"$sorted")
mbs() { awk -v us="$1" -v mib="$size_mib" 'BEGIN { printf "%.0f", mib * 1048576 / us }'; }
tool_mbs=$(mbs "$median_us")
fastest_mbs=$(mbs "$fastest_us")
echo "ZQR_encrypt, ${size_mib} MiB, $runs runs: median $((median_us / 1000)) ms, $tool_mbs MB/s;" \
    "fastest $((fastest_us / 1000)) ms, $fastest_mbs MB/s"

peak_kb=$( { /usr/bin/time -f %M "$tool" "$work/source" "$work/out" ; } 2>&1 >/dev/null || true)
[ -n "$peak_kb" ] && echo "peak resident memory: $((peak_kb / 1024)) MiB (source: $size_mib MiB)"

if [ -x "$bench" ]; then
    bulk_mbs=$("$bench" --benchmark_filter='BM_bulk/encrypt/16777216$' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median/ { printf "%.0f", $6 / 1e6 }')
    echo "bulk ECB alone: $bulk_mbs MB/s"
    awk -v t="$tool_mbs" -v f="$fastest_mbs" -v b="$bulk_mbs" \
        'BEGIN { printf "tool / bulk ECB: %.2f (median), %.2f (fastest)\n", t / b, f / b }'
fi
