// ICE block cipher: 64-bit blocks, every level. Level 0 (or below) is Thin-ICE with an 8-byte key
// and 8 rounds; level n >= 1 has an 8n-byte key and 16n rounds.
//
// Blocks are 8 bytes at any address. The operations check neither null pointers nor lengths,
// except that destroy_key ignores a null key. The single-block operations, and the bulk paths
// other than the GFNI ones, read tables at addresses that depend on the data, so their timing is
// not constant. The module starts no threads; once a key is scheduled, the block operations only
// read it, so several threads may run them on one key at once.
//
// encrypt_blocks and decrypt_blocks take the fastest path this processor and its operating system
// support: AVX-512 (F, BW) with GFNI, AVX2 with GFNI, AVX-512 (F, BW) gathers, AVX2
// gathers, then portable C++. The bytes are the same on every path. The GFNI paths take whole
// steps of 128 or 64 blocks and read no memory at addresses that depend on the data or the key;
// the blocks left over go to the gather paths. As an aid for testing and benchmarking, the
// environment variable ICE_SIMD, read once at the first bulk call, names the path to take:
// `portable`, `avx2`, `avx512`, `avx2-gfni` or `avx512-gfni`. A named path the processor has is
// taken even if a faster one is there; one it lacks gives the fastest it has; any other value is
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ice {

// One round's subkey; each word holds 20 significant bits once the key is scheduled.
struct IceSubkey {
    std::uint32_t xor_a;
    std::uint32_t xor_b;
    std::uint32_t salt;
};

struct IceKey {
    std::int32_t size;    // key length in 8-byte units
    std::int32_t rounds;  // 8 at level 0, 16n at level n; also the length of schedule
    IceSubkey* schedule;  // subkey i serves round i
};

// Returns a key whose schedule is zeroed but not yet set, or null when memory runs out or the
// level is above 134,217,727 (its round count would not fit in 32 bits). Thread-safe.
IceKey* create_key(std::int32_t level);

// Schedules the key from 8 * key->size bytes. May be called again to replace the schedule.
void set_key(IceKey* key, const std::uint8_t* key_bytes);

// `in` and `out` may be the same 8 bytes.
void encrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out);
void decrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out);

// ECB over `count` consecutive blocks: the same bytes as the single-block operation applied to
// each block in turn. `in` and `out` may be equal but must not otherwise overlap.
void encrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count);
void decrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count);

// Wipes the schedule, size and rounds, then releases the key. A null key is ignored.
void destroy_key(IceKey* key);

// Key length in bytes: 8 * size.
std::int32_t key_size(const IceKey* key);

// Block length in bytes: 8 at every level.
std::int32_t block_size();

}  // namespace ice
