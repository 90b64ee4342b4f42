# SPDX-License-Identifier: BSD-2-Clause
"""Properties over keys, levels and data that hypothesis draws."""

import io
from unittest import mock

from hypothesis import given
from hypothesis import strategies as st

import zqr
from conftest import ShortWriter, Trickle, padded
from zqr import _stream


@st.composite
def keys(draw) -> zqr.IceKey:
    level = draw(st.integers(0, 4))
    size = 8 * max(level, 1)
    return zqr.IceKey(draw(st.binary(min_size=size, max_size=size)), level)


@st.composite
def runs(draw) -> bytes:
    """Whole blocks; up to 520 of them, past the SIMD paths' steps of 64 and 128 blocks."""
    blocks = draw(st.integers(0, 520))
    return draw(st.binary(min_size=8 * blocks, max_size=8 * blocks))


@given(keys(), runs())
def test_decrypt_inverts_encrypt(key, data):
    assert key.decrypt(key.encrypt(data)) == data
    assert key.encrypt(key.decrypt(data)) == data


@given(keys(), runs())
def test_bulk_equals_block_by_block(key, data):
    blocks = [data[start:start + 8] for start in range(0, len(data), 8)]
    assert key.encrypt(data) == b"".join(key.encrypt(block) for block in blocks)
    assert key.decrypt(data) == b"".join(key.decrypt(block) for block in blocks)


@given(keys(), runs())
def test_in_place_equals_out_of_place(key, data):
    buffer = bytearray(data)
    key.encrypt(buffer, output=buffer)
    assert buffer == key.encrypt(data)
    key.decrypt(buffer, output=buffer)
    assert buffer == data


@given(st.binary(max_size=700), st.sampled_from([8, 16, 24, 64, 1 << 20]), st.integers(1, 70),
       st.integers(1, 70), st.booleans())
def test_streams_are_the_padded_bulk_call(source, chunk, read_step, write_step, seekable):
    builtin = zqr.IceKey(zqr.BUILTIN_KEY)
    expected = builtin.encrypt(padded(source))
    with mock.patch.object(_stream, "CHUNK_SIZE", chunk):
        output = ShortWriter(write_step)
        reader = io.BytesIO(source) if seekable else Trickle(source, read_step)
        assert zqr.encrypt_stream(reader, output) == len(expected)
        assert bytes(output.written) == expected
        back = ShortWriter(write_step)
        reader = io.BytesIO(expected) if seekable else Trickle(expected, read_step)
        assert zqr.decrypt_stream(reader, back) == len(expected)
        assert bytes(back.written) == padded(source)
