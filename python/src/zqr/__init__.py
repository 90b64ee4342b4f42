# SPDX-License-Identifier: BSD-2-Clause
"""The ICE block cipher, and the file format of the ZQR_encrypt and ZQR_decrypt tools.

IceKey(key, level=0) encrypts and decrypts whole 8-byte blocks (ECB) at any ICE level, from and
into any buffer; encrypt_stream and decrypt_stream turn one binary file object into another
exactly as the tools turn one file into another: Thin-ICE under BUILTIN_KEY, the source extended
with zero bytes to a multiple of 8. For compatibility with data in this format, not for
protecting new secrets.
"""

from ._stream import NotEncryptedError, decrypt_stream, encrypt_stream
from ._zqr import BLOCK_SIZE, BUILTIN_KEY, IceKey, __version__, bulk_path

__all__ = [
    "BLOCK_SIZE",
    "BUILTIN_KEY",
    "IceKey",
    "NotEncryptedError",
    "bulk_path",
    "decrypt_stream",
    "encrypt_stream",
]
