# SPDX-License-Identifier: BSD-2-Clause
"""encrypt_stream and decrypt_stream: the tools' bytes and messages, from any binary file."""

import io
import os
import threading
import tracemalloc
from unittest import mock

import numpy
import pytest

import zqr
from conftest import ShortWriter, Tools, Trickle, padded
from zqr import _stream

CHUNK = _stream.CHUNK_SIZE
BUILTIN = zqr.IceKey(zqr.BUILTIN_KEY)


def encrypted(data: bytes) -> bytes:
    return BUILTIN.encrypt(padded(data))


def same_as_the_tool(tool, crypt, source, tmp_path):
    """Runs the tool and the stream function on the same source; their outputs must be equal."""
    by_tool = tmp_path / f"{source.name}.{tool.name}"
    run = Tools.run(tool, source, by_tool)
    assert (run.returncode, run.stdout) == (0, b"")
    by_stream = tmp_path / f"{source.name}.{crypt.__name__}"
    with open(source, "rb") as reader, open(by_stream, "wb") as writer:
        assert crypt(reader, writer) == by_tool.stat().st_size
    assert by_stream.read_bytes() == by_tool.read_bytes()
    return by_tool


@pytest.mark.parametrize("size", [0, 1, 7, 8, 9, 4099, CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK + 13])
def test_the_tools_bytes_both_ways(tools, tmp_path, size):
    source = tmp_path / "source"
    source.write_bytes(os.urandom(size))
    encrypted = same_as_the_tool(tools.encrypt, zqr.encrypt_stream, source, tmp_path)
    decrypted = same_as_the_tool(tools.decrypt, zqr.decrypt_stream, encrypted, tmp_path)
    assert decrypted.read_bytes() == padded(source.read_bytes())


@pytest.mark.parametrize("size", [13, 3 * CHUNK + 5])
def test_decrypt_refuses_with_the_tools_message_before_writing(tools, tmp_path, size):
    odd = tmp_path / "odd"
    odd.write_bytes(os.urandom(size))
    run = tools.run(tools.decrypt, odd, tmp_path / "by_tool")
    assert run.returncode == 2
    output = tmp_path / "by_stream"
    with open(odd, "rb") as reader, open(output, "wb") as writer:
        with pytest.raises(zqr.NotEncryptedError) as raised:
            zqr.decrypt_stream(reader, writer)
    assert str(raised.value).encode() == run.stdout == f"Not an encrypted file: {odd}".encode()
    assert isinstance(raised.value, ValueError) and raised.value.source == str(odd)
    assert output.read_bytes() == b""  # a seekable source is measured before anything is written


def test_decrypt_names_a_source_without_a_path(tmp_path):
    odd = io.BytesIO(bytes(9))
    with pytest.raises(zqr.NotEncryptedError) as raised:
        zqr.decrypt_stream(odd, io.BytesIO())
    assert str(raised.value) == f"Not an encrypted file: {odd!r}"
    path = tmp_path / "odd"
    path.write_bytes(bytes(9))
    with open(os.open(path, os.O_RDONLY), "rb") as by_descriptor:
        with pytest.raises(zqr.NotEncryptedError) as raised:
            zqr.decrypt_stream(by_descriptor, io.BytesIO())
        assert str(raised.value) == f"Not an encrypted file: <_io.BufferedReader name={by_descriptor.fileno()}>"


def feed_pipe(data: bytes):
    """A pipe's reading end as a file, with a thread writing `data` into it."""
    read_end, write_end = os.pipe()

    def write() -> None:
        with open(write_end, "wb") as writer:
            writer.write(data)

    thread = threading.Thread(target=write)
    thread.start()
    return open(read_end, "rb"), thread


def test_pipe_whole_blocks_and_a_ragged_end():
    data = os.urandom(2 * CHUNK + 800)
    reader, thread = feed_pipe(data)
    output = io.BytesIO()
    with reader:
        assert zqr.decrypt_stream(reader, output) == len(data)
    thread.join()
    assert output.getvalue() == BUILTIN.decrypt(data)

    ragged = data + b"xyz"
    reader, thread = feed_pipe(ragged)
    output = io.BytesIO()
    with reader:
        with pytest.raises(zqr.NotEncryptedError, match=f"name={reader.fileno()}"):
            zqr.decrypt_stream(reader, output)
    thread.join()
    # Found out at the end: what was written is whole blocks of the result, short of the end.
    partial = output.getvalue()
    assert len(partial) % 8 == 0 and len(partial) < len(data)
    assert partial == BUILTIN.decrypt(data[:len(partial)])


def test_from_and_to_the_current_positions():
    data = os.urandom(100)
    source = io.BytesIO(b"header" + data)
    source.seek(6)
    output = io.BytesIO(b"prefix")
    output.seek(0, io.SEEK_END)
    assert zqr.encrypt_stream(source, output) == 104
    assert output.getvalue() == b"prefix" + encrypted(data)

    ciphertext = io.BytesIO(b"abc" + encrypted(data))
    with pytest.raises(zqr.NotEncryptedError):
        zqr.decrypt_stream(ciphertext, io.BytesIO())  # 107 bytes from the start
    assert ciphertext.tell() == 0
    ciphertext.seek(3)
    plain = io.BytesIO()
    zqr.decrypt_stream(ciphertext, plain)
    assert plain.getvalue() == padded(data)


def test_not_binary_files(tmp_path):
    path = tmp_path / "file"
    path.write_bytes(b"12345678")
    with open(path, "r", encoding="ascii") as text:
        with pytest.raises(TypeError, match="source must be a binary file object .* not a text one"):
            zqr.encrypt_stream(text, io.BytesIO())
    with pytest.raises(TypeError, match="output must be a binary file object .* not a text one"):
        zqr.encrypt_stream(io.BytesIO(), io.StringIO())
    with pytest.raises(TypeError, match="source must be a binary file object with read\\(\\), not 'PosixPath'"):
        zqr.encrypt_stream(path, io.BytesIO())
    with pytest.raises(TypeError, match="output must be a binary file object with write\\(\\), not 'str'"):
        zqr.decrypt_stream(io.BytesIO(), str(path))


def test_one_file_as_source_and_output_is_refused(tools, tmp_path):
    path = tmp_path / "same"
    path.write_bytes(bytes(16))
    run = tools.run(tools.encrypt, path, path)
    assert run.stdout == f"Source and output are the same file: {path}".encode()
    with open(path, "r+b") as both:
        with pytest.raises(ValueError) as raised:
            zqr.encrypt_stream(both, both)
    assert str(raised.value).encode() == run.stdout
    with open(path, "rb") as reader, open(path, "ab") as writer:
        with pytest.raises(ValueError) as raised:
            zqr.decrypt_stream(reader, writer)
    assert str(raised.value).encode() == run.stdout
    assert path.read_bytes() == bytes(16)


@pytest.mark.parametrize("chunk", [8, 24, 64])
def test_short_reads_and_writes_across_chunks(chunk):
    data = os.urandom(1000)
    with mock.patch.object(_stream, "CHUNK_SIZE", chunk):
        output = ShortWriter(5)
        assert zqr.encrypt_stream(Trickle(data, 3), output) == 1000
        assert bytes(output.written) == encrypted(data)
        back = ShortWriter(7)
        assert zqr.decrypt_stream(Trickle(bytes(output.written), 11), back) == 1000
        assert bytes(back.written) == data


def test_a_source_with_read_only():
    class ReadOnly:
        def __init__(self, data: bytes) -> None:
            self.source = io.BytesIO(data)

        def read(self, size: int) -> bytes:
            return self.source.read(min(size, 5))

    data = os.urandom(77)
    output = io.BytesIO()
    assert zqr.encrypt_stream(ReadOnly(data), output) == 80
    assert output.getvalue() == encrypted(data)


def test_a_writer_that_returns_nothing_has_taken_everything():
    class Legacy:
        def __init__(self) -> None:
            self.written = bytearray()

        def write(self, data) -> None:
            self.written += data

    data = os.urandom(2 * CHUNK + 3)
    output = Legacy()
    zqr.encrypt_stream(io.BytesIO(data), output)
    assert bytes(output.written) == encrypted(data)


def test_non_blocking_files_are_refused():
    class NoDataYet(io.RawIOBase):
        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> None:
            return None

    class Full(io.RawIOBase):
        def writable(self) -> bool:
            return True

        def write(self, data) -> None:
            return None

    with pytest.raises(BlockingIOError, match="the source has no data ready"):
        zqr.encrypt_stream(NoDataYet(), io.BytesIO())
    with pytest.raises(BlockingIOError, match="the output takes no data now"):
        zqr.encrypt_stream(io.BytesIO(bytes(8)), Full())


def test_a_writer_that_keeps_the_buffer_fails_loudly():
    """The buffer is used again for the next chunk: a writer must copy what it keeps."""
    class Keeper:
        def __init__(self, keep) -> None:
            self.keep = keep
            self.kept = []

        def write(self, data) -> int:
            self.kept.append(self.keep(data))
            return len(data)

    data = os.urandom(3 * CHUNK)
    view_keeper = Keeper(lambda data: data)
    zqr.encrypt_stream(io.BytesIO(data), view_keeper)
    with pytest.raises(ValueError, match="released"):
        bytes(view_keeper.kept[0])
    array_keeper = Keeper(lambda data: numpy.frombuffer(data, numpy.uint8))
    with pytest.raises(BufferError, match="output.write\\(\\) kept a view of the buffer"):
        zqr.encrypt_stream(io.BytesIO(data), array_keeper)
    assert array_keeper.kept[0].tobytes() == encrypted(data[:CHUNK])  # not overwritten


def test_a_failing_read_leaves_part_of_the_output():
    class Failing(io.RawIOBase):
        def __init__(self) -> None:
            super().__init__()
            self.reads = 0

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            self.reads += 1
            if self.reads > 1:
                raise OSError("the disk went away")
            buffer[:] = bytes(len(buffer))
            return len(buffer)

    output = io.BytesIO()
    with pytest.raises(OSError, match="the disk went away"):
        zqr.encrypt_stream(Failing(), output)
    assert output.getvalue() == encrypted(bytes(CHUNK))


def test_memory_stays_bounded():
    zeros = memoryview(bytes(CHUNK))

    class Zeros(io.RawIOBase):
        def __init__(self, size: int) -> None:
            super().__init__()
            self.left = size

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            count = min(len(buffer), self.left)
            buffer[:count] = zeros[:count]
            self.left -= count
            return count

    class Discard(io.RawIOBase):
        def writable(self) -> bool:
            return True

        def write(self, data) -> int:
            return len(data)

    tracemalloc.start()
    try:
        assert zqr.encrypt_stream(Zeros(64 * CHUNK + 5), Discard()) == 64 * CHUNK + 8
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert CHUNK <= peak < CHUNK + (256 << 10)
