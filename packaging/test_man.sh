#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The man pages render without a single warning.
set -euo pipefail
if ! command -v groff >/dev/null; then
    echo "SKIP: groff is not installed"
    exit 77
fi
status=0
for page in "$1"/*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"; echo "$warnings"; status=1
    fi
done
exit $status
