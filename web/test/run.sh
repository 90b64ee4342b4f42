#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# The web tests as CTest runs them; each skips, with status 77 and the reason, when what it needs
# is not installed.
#   run.sh build <source folder> <build folder>   configures and builds the wasm preset there
#   run.sh node <build folder> <test file>        runs a test file of Node.js's test runner over
#                                                 that build (the module's tests)
#   run.sh browser <build folder> <test file>     the same in Debian's Chromium (the page's tests)
set -euo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}

what=$1
build=$2
case $what in
    build)
        source_dir=$2
        build=$3
        command -v em++ >/dev/null ||
            skip "emscripten is not installed (apt-get install emscripten)"
        cd "$source_dir"
        # Flags in the environment are the native build's (the debian workflow sets Debian's):
        # not for WebAssembly.
        unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
        cmake --preset wasm -B "$build"
        cmake --build "$build"
        ;;
    node | browser)
        test_file=$3
        command -v node >/dev/null || skip "Node.js is not installed (apt-get install nodejs)"
        # Node's test runner as used here needs 18; playwright-core, for the page, 20.
        needed=18
        [ "$what" = browser ] && needed=20
        major=$(node -p 'process.versions.node.split(".")[0]')
        [ "$major" -ge "$needed" ] || skip "Node.js $needed or later is needed, this is $(node --version)"
        [ -f "$build/web/index.html" ] && [ -f "$build/npm/ice.js" ] ||
            skip "the wasm build is missing from $build: emscripten is not installed"
        if [ "$what" = browser ]; then
            chromium=${ZQR_CHROMIUM:-/usr/bin/chromium}
            [ -x "$chromium" ] || skip "Chromium is not installed (apt-get install chromium)"
            web=$(cd "$(dirname "$0")/.." && pwd)
            [ -d "$web/node_modules/playwright-core" ] ||
                skip "playwright-core is not installed: run npm ci in $web"
        fi
        export ZQR_WEB_BUILD=$build
        exec node --test --test-reporter=tap "$test_file"
        ;;
    *)
        echo "usage: run.sh build <source folder> <build folder> | run.sh node|browser <build folder> <test file>" >&2
        exit 2
        ;;
esac
