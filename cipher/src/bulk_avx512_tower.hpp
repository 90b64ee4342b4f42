// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX-512 (F, BW) alone, byte-sliced like the GFNI paths, the S-boxes computed with
// 16-entry shuffles in a tower field (tower_tables.hpp), the rows picked with masks: no memory is
// read at an address that depends on the data or the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t AVX512_TOWER_BLOCKS_PER_STEP = 128;

// Process the largest multiple of AVX512_TOWER_BLOCKS_PER_STEP blocks not above `count` and
// return that number. The processor must have AVX-512 F and BW.
std::size_t encrypt_blocks_avx512_tower(const IceKey* key, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t count);
std::size_t decrypt_blocks_avx512_tower(const IceKey* key, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t count);

}  // namespace ice::detail
