# SPDX-License-Identifier: BSD-2-Clause
"""The cipher's published answers and the tools' own, through every way in."""

import io

import pytest

import zqr
from conftest import cipher_answers, padded, tool_answers

ANSWERS = cipher_answers("blocks.txt") + cipher_answers("runs.txt")


def answer_id(answer) -> str:
    return f"level{answer.level}-{answer.key.hex()[:8]}-{len(answer.plaintext)}B"


@pytest.mark.parametrize("answer", ANSWERS, ids=answer_id)
def test_cipher_known_answers(answer):
    # The library takes levels below 0 as Thin-ICE; from Python that is level 0.
    level = max(answer.level, 0)
    with zqr.IceKey(answer.key, level) as key:
        assert key.encrypt(answer.plaintext) == answer.ciphertext
        assert key.decrypt(answer.ciphertext) == answer.plaintext
        buffer = bytearray(answer.plaintext)
        assert key.encrypt(buffer, output=buffer) is None
        assert buffer == answer.ciphertext
        key.decrypt(buffer, output=buffer)
        assert buffer == answer.plaintext


def test_negative_levels_of_the_answers_are_refused():
    negative = [answer for answer in ANSWERS if answer.level < 0]
    assert negative, "runs.txt has a level below 0"
    for answer in negative:
        with pytest.raises(ValueError, match="level must be 0"):
            zqr.IceKey(answer.key, answer.level)


@pytest.mark.parametrize("source,expected", tool_answers(), ids=lambda value: value.hex()[:16] or "empty")
def test_tool_known_answers(source, expected):
    encrypted = io.BytesIO()
    assert zqr.encrypt_stream(io.BytesIO(source), encrypted) == len(expected)
    assert encrypted.getvalue() == expected
    decrypted = io.BytesIO()
    assert zqr.decrypt_stream(io.BytesIO(expected), decrypted) == len(expected)
    assert decrypted.getvalue() == padded(source)


def test_builtin_key_gives_the_tools_bytes():
    with zqr.IceKey(zqr.BUILTIN_KEY) as key:
        for source, expected in tool_answers():
            assert key.encrypt(padded(source)) == expected
