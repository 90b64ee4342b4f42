# SPDX-License-Identifier: BSD-2-Clause
"""Every kind of buffer in and out: read where it is, written in place, refused plainly."""

import array
import ctypes
import mmap

import numpy
import pytest

import zqr

KEY = zqr.IceKey(bytes.fromhex("0123456789abcdef0123456789abcdef"), 2)
DATA = bytes(range(256)) * 4 + bytes(range(40))  # 1064 bytes: 133 blocks
CIPHERTEXT = KEY.encrypt(DATA)


def anonymous_map(data: bytes) -> mmap.mmap:
    mapped = mmap.mmap(-1, len(data))
    mapped.write(data)
    return mapped


def ctypes_array(data: bytes):
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(data)


# Each makes a writable buffer holding its bytes in C order.
WRITABLE = {
    "bytearray": bytearray,
    "memoryview": lambda data: memoryview(bytearray(data)),
    "memoryview-slice": lambda data: memoryview(bytearray(b"x" * 8 + data + b"y" * 8))[8:-8],
    "array-B": lambda data: array.array("B", data),
    "array-Q": lambda data: array.array("Q", data),
    "numpy-uint8": lambda data: numpy.frombuffer(data, numpy.uint8).copy(),
    "numpy-uint64": lambda data: numpy.frombuffer(data, numpy.uint64).copy(),
    "numpy-2d": lambda data: numpy.frombuffer(data, numpy.uint8).reshape(-1, 8).copy(),
    "mmap": anonymous_map,
    "ctypes": ctypes_array,
}
READABLE = dict(WRITABLE, bytes=bytes, **{"memoryview-readonly": lambda data: memoryview(data)})


@pytest.mark.parametrize("kind", sorted(READABLE))
def test_any_buffer_as_input(kind):
    assert KEY.encrypt(READABLE[kind](DATA)) == CIPHERTEXT
    assert KEY.decrypt(READABLE[kind](CIPHERTEXT)) == DATA


@pytest.mark.parametrize("kind", sorted(WRITABLE))
def test_any_writable_buffer_as_output(kind):
    output = WRITABLE[kind](bytes(len(DATA)))
    assert KEY.encrypt(DATA, output=output) is None
    assert bytes(memoryview(output)) == CIPHERTEXT
    assert KEY.decrypt(CIPHERTEXT, output=output) is None
    assert bytes(memoryview(output)) == DATA


@pytest.mark.parametrize("kind", sorted(WRITABLE))
def test_in_place(kind):
    buffer = WRITABLE[kind](DATA)
    address = ctypes.addressof(ctypes.c_char.from_buffer(memoryview(buffer).cast("B")))
    KEY.encrypt(buffer, output=buffer)
    assert bytes(memoryview(buffer)) == CIPHERTEXT
    # Another view of the same memory is the same buffer too.
    KEY.decrypt(memoryview(buffer), output=buffer)
    assert bytes(memoryview(buffer)) == DATA
    assert ctypes.addressof(ctypes.c_char.from_buffer(memoryview(buffer).cast("B"))) == address


def test_output_is_written_without_a_copy():
    # A view into the middle of a larger buffer: only its bytes change.
    whole = bytearray(b"\xaa" * 16 + bytes(len(DATA)) + b"\xbb" * 16)
    KEY.encrypt(DATA, output=memoryview(whole)[16:-16])
    assert whole == b"\xaa" * 16 + CIPHERTEXT + b"\xbb" * 16


@pytest.mark.parametrize("make", [
    lambda data: memoryview(bytes(byte for pair in zip(data, bytes(len(data))) for byte in pair))[::2],
    lambda data: numpy.repeat(numpy.frombuffer(data, numpy.uint8), 2)[::2],
    lambda data: numpy.asfortranarray(numpy.frombuffer(data, numpy.uint8).reshape(-1, 8)),
    lambda data: numpy.frombuffer(data, numpy.uint8).reshape(8, -1).T.copy().T,
], ids=["memoryview-strided", "numpy-strided", "numpy-fortran", "numpy-transposed"])
def test_strided_input_is_read_in_c_order(make):
    strided = make(DATA)
    assert not memoryview(strided).c_contiguous
    assert bytes(memoryview(strided)) == DATA  # C order
    assert KEY.encrypt(strided) == CIPHERTEXT


@pytest.mark.parametrize("make", [
    lambda size: memoryview(bytearray(2 * size))[::2],
    lambda size: numpy.zeros(2 * size, numpy.uint8)[::2],
    lambda size: numpy.asfortranarray(numpy.zeros((size // 8, 8), numpy.uint8)),
], ids=["memoryview-strided", "numpy-strided", "numpy-fortran"])
def test_strided_output_is_refused(make):
    output = make(len(DATA))
    with pytest.raises(BufferError, match="output must be a C-contiguous buffer"):
        KEY.encrypt(DATA, output=output)
    assert bytes(memoryview(output)) == bytes(len(DATA))


def read_only_numpy(size):
    array_ = numpy.zeros(size, numpy.uint8)
    array_.flags.writeable = False
    return array_


@pytest.mark.parametrize("make", [
    bytes,
    lambda size: memoryview(bytes(size)),
    lambda size: memoryview(bytearray(size)).toreadonly(),
    read_only_numpy,
], ids=["bytes", "memoryview-of-bytes", "memoryview-readonly", "numpy-readonly"])
def test_read_only_output_is_refused(make):
    output = make(len(DATA))
    with pytest.raises(TypeError, match="output must be writable, and this '.*' is read-only"):
        KEY.encrypt(DATA, output=output)
    assert bytes(memoryview(output)) == bytes(len(DATA))


@pytest.mark.parametrize("output", ["x" * 8, 8, [0] * 8])
def test_output_without_the_buffer_protocol(output):
    with pytest.raises(TypeError, match="output must be a bytes-like object, not"):
        KEY.encrypt(bytes(8), output=output)


@pytest.mark.parametrize("size", [len(DATA) - 8, len(DATA) + 8, len(DATA) + 1, 0])
def test_output_of_another_length(size):
    output = bytearray(size)
    with pytest.raises(ValueError) as raised:
        KEY.encrypt(DATA, output=output)
    assert str(raised.value) == f"output must be as long as data, {len(DATA)} bytes, not {size}"
    assert output == bytes(size)


@pytest.mark.parametrize("shift", [8, -8, 1, -1, 1000])
def test_output_overlapping_data_is_refused(shift):
    memory = bytearray(3 * len(DATA))
    view = memoryview(memory)
    start = len(DATA)
    view[start:start + len(DATA)] = DATA
    before = bytes(memory)
    with pytest.raises(ValueError, match="output overlaps data without being the same bytes"):
        KEY.encrypt(view[start:start + len(DATA)], output=view[start + shift:start + shift + len(DATA)])
    assert memory == before


def test_adjacent_buffers_do_not_overlap():
    memory = bytearray(DATA + bytes(len(DATA)))
    view = memoryview(memory)
    KEY.encrypt(view[:len(DATA)], output=view[len(DATA):])
    assert memory == DATA + CIPHERTEXT
