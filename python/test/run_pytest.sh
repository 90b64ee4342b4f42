#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Installs the Python package as a user does, offline, and runs its tests against that
# installation: Debian's python3 makes a new virtual environment that sees the system's packages,
# pip installs ./python into it without build isolation and without an index, and pytest runs from
# the build tree, comparing with the built tools. The build goes to <build dir>/pip-build, kept
# between runs so that CMake rebuilds only what changed; nothing is written to the source tree.
# Skips (status 77) with the reason where Debian's Python or a package it needs is missing.
#   run_pytest.sh <source dir> <build dir> <tools dir> <C++ compiler> <cmake> <warnings as errors: 0|1>
set -euo pipefail
source_dir=$1
build=$2
tools=$3
compiler=$4
cmake=$5
werror=$6
# Debian's own: a python3 earlier on PATH (pyenv's) sees none of Debian's packages.
python=/usr/bin/python3
skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ -x "$python" ] || skip "no Debian python3 at $python (apt-get install python3)"
need=()
for module_and_package in ensurepip:python3-venv pybind11:python3-pybind11 \
    setuptools:python3-setuptools wheel:python3-wheel pytest:python3-pytest \
    hypothesis:python3-hypothesis numpy:python3-numpy; do
    "$python" -c "import ${module_and_package%%:*}" 2>/dev/null || need+=("${module_and_package#*:}")
done
"$python" -c 'import os, sysconfig; assert os.path.isfile(sysconfig.get_paths()["include"] + "/Python.h")' \
    2>/dev/null || need+=(python3-dev)
((${#need[@]} == 0)) || skip "Debian packages missing: ${need[*]} (apt-get install ${need[*]})"

venv=$build/venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"

# The preset's compiler, and its warnings as errors, for the extension too.
log=$build/pip-install.log
if ! env PATH="$(dirname "$cmake"):$PATH" CXX="$compiler" ZQR_PYTHON_BUILD_DIR="$build/pip-build" \
    ZQR_WERROR="$([ "$werror" = 1 ] && echo ON || echo OFF)" \
    "$venv/bin/python" -m pip install --no-build-isolation --no-index --no-deps \
    --disable-pip-version-check "$source_dir/python" >"$log" 2>&1; then
    cat "$log"
    echo "pip install ./python failed"
    exit 1
fi
# The installed package, not the sources, is what the tests import.
installed=$("$venv/bin/python" -c 'import zqr; print(zqr.__file__)')
case $installed in
    "$venv"/*) ;;
    *) echo "zqr was imported from $installed, not from the virtual environment"; exit 1 ;;
esac

# From the build tree, so that pytest's and hypothesis' files stay out of the sources.
cd "$build"
ZQR_TOOLS_DIR=$tools "$venv/bin/python" -m pytest -p no:cacheprovider -q -rs \
    "$source_dir/python/test"
