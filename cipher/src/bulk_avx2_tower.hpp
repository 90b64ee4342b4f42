// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX2 alone, byte-sliced like the GFNI paths, the S-boxes computed with 16-entry
// shuffles in a tower field (tower_tables.hpp): no memory is read at an address that depends on
// the data or the key, on every processor with AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t AVX2_TOWER_BLOCKS_PER_STEP = 64;

// Process the largest multiple of AVX2_TOWER_BLOCKS_PER_STEP blocks not above `count` and return
// that number. The processor must have AVX2.
std::size_t encrypt_blocks_avx2_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count);
std::size_t decrypt_blocks_avx2_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count);

}  // namespace ice::detail
