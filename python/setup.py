# SPDX-License-Identifier: BSD-2-Clause
"""Builds zqr's extension module with CMake from the project around this folder.

The cipher's sources, and which of them a processor gets, are listed once, in
cipher/CMakeLists.txt: rather than repeat them, this configures the whole project with only the
Python module switched on (ZQR_PYTHON; no tests, benchmarks or install rules), in Release, and
builds the one target zqr_python, which links the static ice library.

Environment:
  CXX                  the C++ compiler, read by CMake at the first configure
  ZQR_CMAKE_ARGS       more arguments for CMake's configure step, split as a shell would, for
                       example -DZQR_WERROR=ON (the project's tests set it in CI)
  ZQR_PYTHON_BUILD_DIR where setuptools and CMake build and write metadata (default: build/ and
                       src/zqr.egg-info in this folder)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version():
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*zqr\s+VERSION\s+([0-9.]+)", text)
    if match is None:
        sys.exit(f"setup.py: no project version in {PROJECT / 'CMakeLists.txt'}")
    return match.group(1)


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        if not (PROJECT / "cipher" / "CMakeLists.txt").is_file():
            sys.exit(
                "setup.py: zqr is built from the ice library's sources in ../cipher; install it "
                f"from the python folder of a whole source tree, not from {HERE} alone"
            )
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: building zqr needs CMake 3.25 or later (Debian: apt-get install cmake)")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            cmake, "-S", str(PROJECT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZQR_PYTHON=ON",
            "-DZQR_TESTS=OFF", "-DZQR_BENCH=OFF", "-DZQR_INSTALL=OFF", "-DZQR_PACKAGE=OFF",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DZQR_WERROR=OFF",  # a newer compiler's new warning must not stop an installation
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11
        except ImportError:
            pass  # CMake looks for pybind11's package itself
        else:
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("ZQR_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build_dir), "--target", "zqr_python"], check=True)

        built = build_dir / "python" / Path(self.get_ext_filename(ext.name)).name
        if not built.is_file():
            sys.exit(f"setup.py: CMake built no {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# Everything the build writes goes to ZQR_PYTHON_BUILD_DIR when it is set: the project's tests
# leave the source tree as they found it.
build_base = os.environ.get("ZQR_PYTHON_BUILD_DIR")
if build_base:
    Path(build_base).mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("zqr._zqr", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}}
    if build_base
    else {},
)
