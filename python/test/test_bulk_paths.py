# SPDX-License-Identifier: BSD-2-Clause
"""bulk_path() and ICE_SIMD: every path this processor has gives the known answers."""

import os
import subprocess
import sys

import pytest

from conftest import CIPHER_TESTDATA

PATHS = ["portable", "avx2", "avx512", "avx2-tower", "avx512-tower", "avx2-gfni", "avx512-gfni",
         "neon-tower"]

# Runs in a process of its own, since the path is chosen once per process.
CHECK = """
import sys
import zqr
print(zqr.bulk_path())
for name in sys.argv[1:]:
    for line in open(name, encoding="ascii"):
        if line.strip() and not line.startswith("#"):
            level, key, plain, cipher = line.split()
            key = zqr.IceKey(bytes.fromhex(key), max(int(level), 0))
            output = bytearray(len(plain) // 2)
            key.encrypt(bytes.fromhex(plain), output=output)
            assert output.hex() == cipher, (level, len(plain))
            assert key.decrypt(output).hex() == plain, (level, len(plain))
print("answers match")
"""


def chosen_path(setting):
    environment = dict(os.environ)
    environment.pop("ICE_SIMD", None)
    if setting is not None:
        environment["ICE_SIMD"] = setting
    run = subprocess.run([sys.executable, "-c", CHECK, str(CIPHER_TESTDATA / "blocks.txt"),
                          str(CIPHER_TESTDATA / "runs.txt")],
                         env=environment, capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    path, verdict = run.stdout.split()[0], run.stdout.split("\n", 1)[1].strip()
    assert verdict == "answers match"
    return path


@pytest.fixture(scope="module")
def fastest():
    return chosen_path(None)


@pytest.mark.parametrize("path", PATHS)
def test_each_path(path, fastest):
    assert fastest in PATHS
    chosen = chosen_path(path)
    if chosen != path:
        assert chosen == fastest
        pytest.skip(f"this processor has no {path} path: ICE_SIMD={path} takes {fastest}")


@pytest.mark.parametrize("setting", ["", "no-such-path", "AVX2"])
def test_other_settings_take_the_fastest_path(setting, fastest):
    assert chosen_path(setting) == fastest
