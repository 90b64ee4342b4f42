# SPDX-License-Identifier: BSD-2-Clause
"""IceKey's construction, refusals and wiping."""

import array
import copy
import pickle

import pytest

import zqr


@pytest.mark.parametrize("level,key_size", [(0, 8), (1, 8), (2, 16), (3, 24), (40, 320)])
def test_key_size_and_level(level, key_size):
    key = zqr.IceKey(bytes(index % 256 for index in range(key_size)), level)
    assert (key.level, key.key_size) == (level, key_size)
    data = bytes(range(64))
    assert key.decrypt(key.encrypt(data)) == data


@pytest.mark.parametrize("level,length,message", [
    (0, 0, "a Thin-ICE (level 0) key is 8 bytes, not 0"),
    (0, 7, "a Thin-ICE (level 0) key is 8 bytes, not 7"),
    (0, 16, "a Thin-ICE (level 0) key is 8 bytes, not 16"),
    (1, 9, "a level-1 ICE key is 8 bytes, not 9"),
    (2, 8, "a level-2 ICE key is 16 bytes, not 8"),
    (3, 16, "a level-3 ICE key is 24 bytes, not 16"),
])
def test_wrong_key_length(level, length, message):
    with pytest.raises(ValueError) as raised:
        zqr.IceKey(bytes(length), level)
    assert str(raised.value) == message


@pytest.mark.parametrize("level", [-1, -134217728, 134217728, 2**31, 2**64])
def test_level_out_of_range(level):
    with pytest.raises(ValueError) as raised:
        zqr.IceKey(bytes(8), level)
    assert str(raised.value) == f"level must be 0 (Thin-ICE) or a level from 1 to 134217727, not {level}"


@pytest.mark.parametrize("level", [1.0, "1", None, b"\x01"])
def test_level_of_another_type(level):
    with pytest.raises(TypeError, match="level must be an integer, not"):
        zqr.IceKey(bytes(8), level)


@pytest.mark.parametrize("key", ["9e27c45d", 12345678, None, [0] * 8])
def test_key_without_the_buffer_protocol(key):
    with pytest.raises(TypeError, match="key must be a bytes-like object, not"):
        zqr.IceKey(key)


def test_key_from_any_contiguous_buffer():
    expected = zqr.IceKey(zqr.BUILTIN_KEY).encrypt(bytes(8))
    for key in (bytearray(zqr.BUILTIN_KEY), memoryview(zqr.BUILTIN_KEY),
                array.array("B", zqr.BUILTIN_KEY), array.array("Q", zqr.BUILTIN_KEY)):
        assert zqr.IceKey(key).encrypt(bytes(8)) == expected


def test_strided_key_is_refused_not_copied():
    with pytest.raises(BufferError, match="key must be a C-contiguous buffer"):
        zqr.IceKey(memoryview(bytes(16))[::2])


@pytest.mark.parametrize("length", [1, 7, 9, 15, 1001])
def test_data_not_whole_blocks(length):
    key = zqr.IceKey(zqr.BUILTIN_KEY)
    output = bytearray(length)
    for crypt in (key.encrypt, key.decrypt):
        with pytest.raises(ValueError) as raised:
            crypt(bytes(length))
        assert str(raised.value) == f"data must be a whole number of 8-byte blocks, not {length} bytes"
        with pytest.raises(ValueError):
            crypt(bytes(length), output=output)
    assert output == bytes(length)


@pytest.mark.parametrize("data", ["12345678", 8, None, [0] * 8])
def test_data_without_the_buffer_protocol(data):
    with pytest.raises(TypeError, match="data must be a bytes-like object, not"):
        zqr.IceKey(zqr.BUILTIN_KEY).encrypt(data)


def test_output_is_keyword_only():
    with pytest.raises(TypeError):
        zqr.IceKey(zqr.BUILTIN_KEY).encrypt(bytes(8), bytearray(8))


def test_empty_data():
    key = zqr.IceKey(zqr.BUILTIN_KEY)
    assert key.encrypt(b"") == b"" and key.decrypt(b"") == b""
    assert key.encrypt(b"", output=bytearray()) is None


def test_wipe_refuses_every_later_call():
    key = zqr.IceKey(zqr.BUILTIN_KEY)
    output = bytearray(8)
    assert not key.wiped
    key.wipe()
    assert key.wiped
    calls = [
        lambda: key.encrypt(bytes(8)),
        lambda: key.decrypt(bytes(8)),
        lambda: key.encrypt(bytes(8), output=output),
        lambda: key.decrypt(bytes(3)),  # the wipe is reported before the data's faults
        lambda: key.key_size,
        lambda: key.level,
        lambda: key.__enter__(),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="the key has been wiped"):
            call()
    assert output == bytes(8)
    key.wipe()  # again: nothing happens
    assert repr(key) == "<zqr.IceKey, wiped>"


def test_with_block_wipes_the_key_even_on_an_exception():
    with zqr.IceKey(zqr.BUILTIN_KEY) as key:
        assert repr(key) == "<zqr.IceKey: level 0 (Thin-ICE), 8-byte key>"
        key.encrypt(bytes(8))
    assert key.wiped
    with pytest.raises(RuntimeError):
        with zqr.IceKey(bytes(16), 2) as other:
            assert repr(other) == "<zqr.IceKey: level 2, 16-byte key>"
            raise RuntimeError("leaves the block")
    assert other.wiped


def test_key_is_never_copied_implicitly():
    key = zqr.IceKey(zqr.BUILTIN_KEY)
    for duplicate in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            duplicate(key)
    assert zqr.BUILTIN_KEY.hex() not in repr(key)
