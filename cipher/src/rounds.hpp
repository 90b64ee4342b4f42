// SPDX-License-Identifier: BSD-2-Clause
//
// The rounds of ICE, shared by the single-block and the bulk operations.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"
#include "sboxes.hpp"

namespace ice::detail {

// The ICE F function. The index masks keep every lookup inside its box even for a subkey that
// was never scheduled.
inline std::uint32_t round_function(std::uint32_t x, const IceSubkey& subkey) {
    std::uint32_t a = ((x >> 16) & 0x3ffU) | (std::rotr(x, 14) & 0xffc00U);
    std::uint32_t b = (x & 0x3ffU) | ((x << 2) & 0xffc00U);
    const std::uint32_t swap = (a ^ b) & subkey.salt;
    a ^= swap ^ subkey.xor_a;
    b ^= swap ^ subkey.xor_b;
    return sbox_table.box[0][(a >> 10) & 0x3ffU] | sbox_table.box[1][a & 0x3ffU] |
           sbox_table.box[2][(b >> 10) & 0x3ffU] | sbox_table.box[3][b & 0x3ffU];
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

enum class Direction { encrypt, decrypt };

// Runs `Lanes` consecutive blocks through every round together, so that their table reads
// overlap. Decryption is encryption with the schedule read backwards. All input is read before
// any output is written, so `in` may equal `out`.
template <Direction direction, std::size_t Lanes>
inline void crypt_lanes(const IceKey* key, const std::uint8_t* in, std::uint8_t* out) {
    std::array<std::uint32_t, Lanes> left;
    std::array<std::uint32_t, Lanes> right;
    for (std::size_t i = 0; i < Lanes; ++i) {
        left[i] = load_be32(in + 8 * i);
        right[i] = load_be32(in + 8 * i + 4);
    }
    const std::int32_t rounds = key->rounds;
    for (std::int32_t round = 0; round + 1 < rounds; round += 2) {
        const bool forward = direction == Direction::encrypt;
        const IceSubkey& left_subkey = key->schedule[forward ? round : rounds - 1 - round];
        const IceSubkey& right_subkey = key->schedule[forward ? round + 1 : rounds - 2 - round];
        for (std::size_t i = 0; i < Lanes; ++i) {
            left[i] ^= round_function(right[i], left_subkey);
        }
        for (std::size_t i = 0; i < Lanes; ++i) {
            right[i] ^= round_function(left[i], right_subkey);
        }
    }
    for (std::size_t i = 0; i < Lanes; ++i) {
        store_be32(out + 8 * i, right[i]);
        store_be32(out + 8 * i + 4, left[i]);
    }
}

// Blocks processed together by the portable bulk loop; ice_bench compares 2, 4 and 8.
constexpr std::size_t BULK_LANES = 8;

template <Direction direction>
void crypt_blocks_portable(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                           std::size_t count) {
    std::size_t block = 0;
    for (; block + BULK_LANES <= count; block += BULK_LANES) {
        crypt_lanes<direction, BULK_LANES>(key, in + 8 * block, out + 8 * block);
    }
    for (; block < count; ++block) {
        crypt_lanes<direction, 1>(key, in + 8 * block, out + 8 * block);
    }
}

}  // namespace ice::detail
