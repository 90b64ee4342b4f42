/* SPDX-License-Identifier: BSD-2-Clause
 *
 * ICE block cipher, the C interface: 64-bit blocks, every level. Level 0 is Thin-ICE with an
 * 8-byte key and 8 rounds; level n >= 1 has an 8n-byte key and 16n rounds.
 *
 * A key is an opaque handle made by ice_key_new and released, wiped, by ice_key_free. Every
 * function that can fail returns ICE_OK (0) or a negative ICE_E_* code, checks what it is given
 * (null pointers, lengths, overlap, a key never set, a handle that is not a live key) and writes
 * nothing when it refuses. Nothing here aborts or lets a C++ exception out. Once a key is set,
 * several threads may encrypt and decrypt with it at once; setting or freeing it while another
 * thread uses it is the caller's to prevent.
 *
 * Valid C99 and C++; the C++ interface is ice/ice.hpp.
 */
#ifndef ICE_ICE_H
#define ICE_ICE_H

#include <stddef.h>
#include <stdint.h>

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes. ice_strerror gives each a sentence. */
#define ICE_OK 0
#define ICE_E_NULL (-1)       /* a pointer that must not be null is null */
#define ICE_E_LEVEL (-2)      /* the level is below 0 or above ICE_MAX_LEVEL */
#define ICE_E_KEY_LENGTH (-3) /* the key bytes are not the level's key length */
#define ICE_E_LENGTH (-4)     /* the data length is not a multiple of 8 */
#define ICE_E_OVERLAP (-5)    /* input and output overlap without being the same bytes */
#define ICE_E_NOT_SET (-6)    /* the key was never set */
#define ICE_E_MEMORY (-7)     /* no memory for the key */
#define ICE_E_BAD_KEY (-8)    /* the handle is not a live key: freed, or not made here */

/* The highest level: its 16 * level rounds still fit in a signed 32-bit integer. */
#define ICE_MAX_LEVEL 134217727

/* Bytes in a block, at every level. */
#define ICE_BLOCK_SIZE 8

typedef struct ice_key ice_key;

/* Makes a key of `level` (0 to ICE_MAX_LEVEL), not yet set, into *key. */
ICE_API int ice_key_new(ice_key** key, int level);

/* Schedules the key from `length` bytes, which must be its key size: 8 at levels 0 and 1, 8n at
 * level n. May be called again to replace the key. The bytes are not kept. */
ICE_API int ice_key_set(ice_key* key, const uint8_t* bytes, size_t length);

/* ECB over `length` bytes, a multiple of 8: every 8-byte block on its own. `in` and `out` are
 * the same address (in place) or do not overlap. A length of 0 does nothing and accepts null
 * addresses. */
ICE_API int ice_encrypt_blocks(const ice_key* key, const uint8_t* in, uint8_t* out, size_t length);
ICE_API int ice_decrypt_blocks(const ice_key* key, const uint8_t* in, uint8_t* out, size_t length);

/* The key's length in bytes; 0 for a null handle or one that is not a live key. */
ICE_API size_t ice_key_size(const ice_key* key);

/* Wipes the key's schedule, then releases it. A null handle, or one that is not a live key, is
 * ignored. */
ICE_API void ice_key_free(ice_key* key);

/* A sentence for an error code (or "success" for ICE_OK); never null. */
ICE_API const char* ice_strerror(int code);

/* The path the bulk calls take on this machine, as the ICE_SIMD environment variable names it:
 * "portable", "avx2", "avx2-gfni", ... Fixed for the process at the first call. */
ICE_API const char* ice_bulk_path(void);

/* The library's version, "major.minor.patch". */
ICE_API const char* ice_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ICE_ICE_H */
