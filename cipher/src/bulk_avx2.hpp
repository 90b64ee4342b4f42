// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX2 gathers, eight blocks to a register, for processors that have AVX2 but
// may lack AVX-512.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t AVX2_BLOCKS_PER_STEP = 24;

// Process the largest multiple of AVX2_BLOCKS_PER_STEP blocks not above `count` and return that
// number.
std::size_t encrypt_blocks_avx2(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t count);
std::size_t decrypt_blocks_avx2(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t count);

}  // namespace ice::detail
