#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# What one run on a small file costs: ZQR_encrypt on a 4 KiB and an empty file against cp on the
# same files, and against cp followed by a flush of its copy and folder, the work the tool does
# before it reports success. Runs of the commands alternate, so that a machine that slows down
# for a while slows all of them alike; each figure is the median of its runs.
#   bench/startup.sh [build folder] [runs]
set -euo pipefail

build=${1:-build/default}
runs=${2:-300}
tool=$build/tool/ZQR_encrypt
stopwatch=$build/bench/stopwatch
for program in "$tool" "$stopwatch"; do
    [ -x "$program" ] || { echo "missing $program: build the default preset first" >&2; exit 2; }
done

work=$(mktemp -d "${WORKDIR:-$build}/zqr-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "files in $work ($(df --output=fstype "$work" | tail -n 1)); $runs runs each"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", 1000 * s }'; }
time_of() { "$stopwatch" run "$@" | cut -d' ' -f1; }

for size in 4096 0; do
    head -c "$size" /dev/urandom >"$work/source"
    tool_times=() cp_times=() flushed_times=()
    for ((i = 0; i < runs; i++)); do
        tool_times+=("$(time_of -- "$tool" "$work/source" "$work/out")")
        cp_times+=("$(time_of -- cp "$work/source" "$work/copy")")
        flushed_times+=("$(time_of --flush "$work/copy" -- cp "$work/source" "$work/copy")")
    done
    tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
    cp_s=$(printf '%s\n' "${cp_times[@]}" | median)
    flushed_s=$(printf '%s\n' "${flushed_times[@]}" | median)
    echo
    echo "$size bytes: ZQR_encrypt $(ms "$tool_s"), cp $(ms "$cp_s")," \
        "cp and flush $(ms "$flushed_s") (medians)"
    echo "  tool / cp:           $(ratio "$tool_s" "$cp_s")"
    echo "  tool / cp and flush: $(ratio "$tool_s" "$flushed_s")  (goal: 1 or less)"
done
