# SPDX-License-Identifier: BSD-2-Clause
"""The tools' file format over binary file objects, through one fixed buffer."""

import errno
import io
import os
import stat
from typing import BinaryIO, Optional

from ._zqr import BLOCK_SIZE, BUILTIN_KEY, IceKey

# Bytes read, run through the cipher and written at a time: a whole number of blocks, and enough
# of them that Python's work per chunk is small beside the cipher's.
CHUNK_SIZE = 1 << 20


def _describe(stream: object) -> str:
    """The file's path as it was opened, or else the object itself, for messages."""
    name = getattr(stream, "name", None)
    if isinstance(name, (str, bytes, os.PathLike)):
        return os.fsdecode(name)
    return repr(stream)


class NotEncryptedError(ValueError):
    """decrypt_stream's refusal of a source whose length is not a multiple of 8.

    The message is the tools' own, "Not an encrypted file: <source>", naming the source by the
    path it was opened with, or, for a file object without one (io.BytesIO, a socket's file,
    a file opened from a descriptor), by its repr(). That name is also in the attribute source.
    """

    def __init__(self, source: object) -> None:
        self.source = _describe(source)
        super().__init__(f"Not an encrypted file: {self.source}")


def encrypt_stream(source: BinaryIO, output: BinaryIO) -> int:
    """Encrypts source into output exactly as ZQR_encrypt encrypts one file into another.

    Reads the binary file object source from its position to its end, extends it with zero
    bytes to a multiple of 8, encrypts every 8-byte block on its own with Thin-ICE under
    BUILTIN_KEY and writes the result to the binary file object output, at its position.
    Returns the number of bytes written: the bytes read, rounded up to a multiple of 8.

    Memory stays bounded whatever the length: one buffer of CHUNK_SIZE bytes, written to output
    as each chunk is ready. output.write() gets a memoryview of that buffer, which takes the next
    chunk once write() returns: what it keeps it must copy, as files and io.BytesIO do. The view
    is released after the call, and a view of the buffer kept in any other way is refused with
    BufferError, so a writer that keeps one fails instead of holding changed bytes. Neither
    file is flushed nor closed.

    On an exception output holds part of the result: where the tools replace a file only once
    it is complete, write to a temporary file and rename it over the target once this returns.
    Raises TypeError for objects that are not binary files, ValueError when both are the same
    file, and whatever the files' own read and write raise.
    """
    return _crypt_stream(source, output, decrypting=False)


def decrypt_stream(source: BinaryIO, output: BinaryIO) -> int:
    """Decrypts source into output exactly as ZQR_decrypt decrypts one file into another.

    The output is the source as it was before encrypt_stream, followed by the zero bytes that
    padded it: the format records no length. Returns the number of bytes written, the number
    read.

    A source whose length is not a multiple of 8 is refused with NotEncryptedError, a
    ValueError with the tools' message "Not an encrypted file: <source>". A seekable source
    (a regular file, io.BytesIO) is measured first, and then nothing is written; any other
    (a pipe, a socket) is found out at its end, when output already holds the whole blocks
    before the last chunk: discard it, as the tools do.

    Otherwise as encrypt_stream: bounded memory, files neither flushed nor closed, part of the
    result in output after an exception.
    """
    return _crypt_stream(source, output, decrypting=True)


def _crypt_stream(source: BinaryIO, output: BinaryIO, *, decrypting: bool) -> int:
    _check_file(source, "source", "read")
    _check_file(output, "output", "write")
    _refuse_same_file(source, output)
    if decrypting:
        length = _remaining_length(source)
        if length is not None and length % BLOCK_SIZE != 0:
            raise NotEncryptedError(source)

    buffer = bytearray(CHUNK_SIZE)
    written = 0
    with IceKey(BUILTIN_KEY) as key:
        crypt = key.decrypt if decrypting else key.encrypt
        while True:
            with memoryview(buffer) as chunk:
                filled = _fill(source, chunk)
                ended = filled < len(chunk)
                if filled % BLOCK_SIZE != 0:
                    if decrypting:
                        raise NotEncryptedError(source)
                    padded = filled + BLOCK_SIZE - filled % BLOCK_SIZE
                    chunk[filled:padded] = bytes(padded - filled)
                    filled = padded
                if filled:
                    with chunk[:filled] as piece:
                        crypt(piece, output=piece)
                        _write_all(output, piece)
            _refuse_kept_views(buffer)
            written += filled
            if ended:
                return written


def _check_file(stream: object, role: str, method: str) -> None:
    if isinstance(stream, io.TextIOBase):
        raise TypeError(f"{role} must be a binary file object (mode 'rb' or 'wb'), not a text one")
    if not callable(getattr(stream, method, None)):
        raise TypeError(f"{role} must be a binary file object with {method}(), "
                        f"not {type(stream).__name__!r}")


def _refuse_same_file(source: BinaryIO, output: BinaryIO) -> None:
    """Reading and writing one file at once would overwrite what is still to be read."""
    same = source is output
    if not same:
        try:
            source_status = os.fstat(source.fileno())
            output_status = os.fstat(output.fileno())
        except (AttributeError, OSError, ValueError):
            return  # not both backed by descriptors (io.UnsupportedOperation is both errors)
        same = (stat.S_ISREG(source_status.st_mode) and
                (source_status.st_dev, source_status.st_ino) ==
                (output_status.st_dev, output_status.st_ino))
    if same:
        raise ValueError(f"Source and output are the same file: {_describe(output)}")


def _remaining_length(source: BinaryIO) -> Optional[int]:
    """Bytes from the position to the end of a seekable source; None for other sources."""
    seekable = getattr(source, "seekable", None)
    if seekable is None or not seekable():
        return None
    position = source.tell()
    end = source.seek(0, io.SEEK_END)
    source.seek(position)
    return end - position


def _fill(source: BinaryIO, chunk: memoryview) -> int:
    """Reads into chunk until it is full or the source ends; short only at the end."""
    filled = 0
    readinto = getattr(source, "readinto", None)
    while filled < len(chunk):
        with chunk[filled:] as rest:
            if readinto is not None:
                count = readinto(rest)
            else:
                data = source.read(len(rest))
                count = None if data is None else len(data)
                if count:
                    rest[:count] = data
        if count is None:
            raise BlockingIOError(errno.EAGAIN,
                                  "the source has no data ready; zqr streams need blocking files")
        if count == 0:
            break
        filled += count
    return filled


def _refuse_kept_views(buffer: bytearray) -> None:
    """The next chunk goes into the same buffer: a view kept of it would see its bytes change."""
    try:
        buffer.append(0)  # a bytearray that anything still views cannot grow
    except BufferError:
        raise BufferError("output.write() kept a view of the buffer it was given; it must copy "
                          "what it keeps, since the buffer takes the next chunk") from None
    del buffer[-1]


def _write_all(output: BinaryIO, piece: memoryview) -> None:
    while piece:
        count = output.write(piece)
        if count is None:
            if isinstance(output, io.RawIOBase):
                raise BlockingIOError(errno.EAGAIN,
                                      "the output takes no data now; zqr streams need blocking files")
            return  # writers that return nothing take everything
        piece = piece[count:]
