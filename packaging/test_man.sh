#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The man pages render without a single warning, name this version, and lead with what a reader
# looks for: NAME, SYNOPSIS, DESCRIPTION, EXIT STATUS and EXAMPLES, the details after.
#   test_man.sh <folder of the pages> <version>
set -euo pipefail
version=$2
if ! command -v groff >/dev/null; then
    echo "SKIP: groff is not installed"
    exit 77
fi
leading="NAME|SYNOPSIS|DESCRIPTION|EXIT STATUS|EXAMPLES"
status=0
for page in "$1"/*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"; echo "$warnings"; status=1
    fi
    if ! grep -Eq "^\.TH [A-Z_]+ 1 \"[0-9-]+\" \"zqr $version\" " "$page"; then
        echo "$page does not name version $version: $(grep '^\.TH' "$page")"; status=1
    fi
    sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | head -n5 | paste -sd'|')
    if [ "$sections" != "$leading" ]; then
        echo "$page leads with $sections, not $leading"; status=1
    fi
done
exit $status
