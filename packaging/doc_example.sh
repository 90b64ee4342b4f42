# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=bash
#
# Sourced by the packaging tests. doc_example <document> <language> <program> <expected>: writes
# the document's one code block in <language> (```c, ```cpp) to <program>, and the first ```text
# block after it, which shows what the program prints, to <expected>; fails when either is missing.
doc_example() {
    local document=$1 language=$2 program=$3 expected=$4
    awk -v fence="\`\`\`$language" '$0 == fence { inside = 1; next } /^```$/ { inside = 0 } inside' \
        "$document" >"$program"
    awk -v fence="\`\`\`$language" '
        $0 == fence { seen = 1; next }
        seen && /^```text$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside' "$document" >"$expected"
    if [ ! -s "$program" ]; then
        echo "$document has no \`\`\`$language example"
        return 1
    fi
    if [ ! -s "$expected" ]; then
        echo "$document does not show what its \`\`\`$language example prints"
        return 1
    fi
}
