# SPDX-License-Identifier: BSD-2-Clause
"""Shared by the zqr tests: the project's known-answer files and the built tools.

The tests run against the installed package (python/test/run_pytest.sh installs it into a new
virtual environment); ZQR_TOOLS_DIR names the folder of the built ZQR_encrypt and ZQR_decrypt.
"""

import io
import os
import subprocess
from pathlib import Path
from typing import Iterator, List, NamedTuple

import pytest
from hypothesis import settings

PROJECT = Path(__file__).resolve().parents[2]
CIPHER_TESTDATA = PROJECT / "cipher" / "test" / "testdata"
TOOL_TESTDATA = PROJECT / "tool" / "test" / "testdata"

# No deadline: the machines that run these are shared, and an example is slow when they are busy.
settings.register_profile("zqr", deadline=None, max_examples=200)
settings.load_profile("zqr")


def table(path: Path) -> Iterator[List[str]]:
    """The fields of each line of a known-answer file, comments and blank lines left out."""
    for line in path.read_text(encoding="ascii").splitlines():
        if line.strip() and not line.startswith("#"):
            yield line.split()


class CipherAnswer(NamedTuple):
    level: int
    key: bytes
    plaintext: bytes
    ciphertext: bytes


def cipher_answers(name: str) -> List[CipherAnswer]:
    return [CipherAnswer(int(level), bytes.fromhex(key), bytes.fromhex(plain), bytes.fromhex(cipher))
            for level, key, plain, cipher in table(CIPHER_TESTDATA / name)]


def tool_answers() -> List[tuple]:
    """(source, output) pairs of the tools' own known answers; '-' is no bytes."""
    def parse(field: str) -> bytes:
        return b"" if field == "-" else bytes.fromhex(field)
    return [(parse(source), parse(output)) for source, output in table(TOOL_TESTDATA / "tool.txt")]


def padded(data: bytes) -> bytes:
    return data + bytes(-len(data) % 8)


class Tools(NamedTuple):
    encrypt: Path
    decrypt: Path

    @staticmethod
    def run(tool: Path, *arguments: object) -> subprocess.CompletedProcess:
        return subprocess.run([str(tool), *map(str, arguments)], capture_output=True, check=False)


@pytest.fixture(scope="session")
def tools() -> Tools:
    folder = os.environ.get("ZQR_TOOLS_DIR")
    if not folder:
        pytest.skip("ZQR_TOOLS_DIR is not set: no built ZQR_encrypt and ZQR_decrypt to compare with")
    found = Tools(Path(folder) / "ZQR_encrypt", Path(folder) / "ZQR_decrypt")
    for tool in found:
        if not os.access(tool, os.X_OK):
            pytest.fail(f"ZQR_TOOLS_DIR names {folder}, which holds no {tool.name}")
    return found


class Trickle(io.RawIOBase):
    """A source that gives at most `step` bytes a read, as a pipe or a socket may."""

    def __init__(self, data: bytes, step: int) -> None:
        super().__init__()
        self.data = memoryview(data)
        self.step = step
        self.position = 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        count = min(self.step, len(buffer), len(self.data) - self.position)
        buffer[:count] = self.data[self.position:self.position + count]
        self.position += count
        return count


class ShortWriter(io.RawIOBase):
    """An output that takes at most `step` bytes a write, as an unbuffered file may."""

    def __init__(self, step: int) -> None:
        super().__init__()
        self.step = step
        self.written = bytearray()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        count = min(self.step, len(data))
        self.written += data[:count]
        return count
