#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
#
# Installs the Python package as a user does, offline, and runs its tests against that
# installation: Debian's python3 makes a new virtual environment that sees the system's packages,
# pip installs ./python into it without build isolation and without an index, and pytest runs from
# the build tree, comparing with the built tools. The build goes to <build dir>/pip-build, kept
# between runs so that CMake rebuilds only what changed; nothing is written to the source tree.
# Under the build's sanitizers (ZQR_SANITIZE: address, undefined or thread, with GCC), the
# extension is built with them too and their runtime loaded into Python ahead of it; a report
# fails the test and is printed.
# Skips (status 77) with the reason where Debian's Python or a package it needs is missing.
#   run_pytest.sh <source dir> <build dir> <tools dir> <C++ compiler> <cmake>
#                 <warnings as errors: 0|1> [<sanitizers>]
set -euo pipefail
source_dir=$1
build=$2
tools=$3
compiler=$4
cmake=$5
werror=$6
sanitize=${7:-}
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

# The build's compiler, warnings as errors and sanitizers for the extension too. A sanitizer's
# runtime must be loaded before anything else, and the C++ runtime with it so that it can
# intercept throws; Python loads neither, so both are preloaded. Only GCC's runtimes are shared
# libraries that can be.
built_sanitize=
preload=()
if [ -n "$sanitize" ]; then
    case $sanitize in
        *thread*) runtime=libtsan.so ;;
        *address*) runtime=libasan.so ;;
        *) runtime=libubsan.so ;;
    esac
    runtime_path=$("$compiler" -print-file-name="$runtime")
    if "$compiler" -v 2>&1 | grep -q '^gcc version' && [ -f "$runtime_path" ]; then
        built_sanitize=$sanitize
        preload=("$runtime_path" "$("$compiler" -print-file-name=libstdc++.so)")
    else
        echo "$compiler is not GCC with a shared $runtime: the extension is built without $sanitize"
    fi
fi
cmake_arguments=(-DCMAKE_CXX_COMPILER="$compiler" -DZQR_SANITIZE="$built_sanitize"
                 -DZQR_WERROR="$([ "$werror" = 1 ] && echo ON || echo OFF)")
log=$build/pip-install.log
if ! env PATH="$(dirname "$cmake"):$PATH" ZQR_PYTHON_BUILD_DIR="$build/pip-build" \
    ZQR_CMAKE_ARGS="${cmake_arguments[*]}" \
    "$venv/bin/python" -m pip install --no-build-isolation --no-index --no-deps \
    --disable-pip-version-check "$source_dir/python" >"$log" 2>&1; then
    cat "$log"
    echo "pip install ./python failed"
    exit 1
fi
# The tests' Python, with the sanitizers' runtime when the extension has them. Reports go to files:
# pytest would swallow what a process that a sanitizer ends writes to standard error. Python
# frees little at exit by design, so leaks are not looked for.
reports=$build/sanitizer-report
rm -f "$reports".*
tested_python() {
    env ZQR_TOOLS_DIR="$tools" LD_PRELOAD="${preload[*]}" \
        ASAN_OPTIONS="detect_leaks=0:log_path=$reports" TSAN_OPTIONS="halt_on_error=1:log_path=$reports" \
        UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports" "$venv/bin/python" "$@"
}

# The installed package, not the sources, is what the tests import.
installed=$(tested_python -c 'import zqr; print(zqr.__file__)')
case $installed in
    "$venv"/*) ;;
    *) echo "zqr was imported from $installed, not from the virtual environment"; exit 1 ;;
esac

# From the build tree, so that pytest's and hypothesis' files stay out of the sources.
cd "$build"
status=0
# pytest keeps the temporary folders of its last runs; in the build tree, not under /tmp.
tested_python -m pytest -p no:cacheprovider --basetemp="$build/pytest-tmp" -q -rs \
    "$source_dir/python/test" || status=$?
if compgen -G "$reports.*" >/dev/null; then
    cat "$reports".*
    echo "the sanitizers reported the above"
    exit 1
fi
exit "$status"
