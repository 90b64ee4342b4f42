// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX-512 gathers, two registers of sixteen blocks to a step, for processors that
// have AVX-512 F and BW.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t AVX512_BLOCKS_PER_STEP = 32;

// Process the largest multiple of AVX512_BLOCKS_PER_STEP blocks not above `count` and return
// that number.
std::size_t encrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count);
std::size_t decrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count);

}  // namespace ice::detail
