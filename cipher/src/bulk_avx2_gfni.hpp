// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX2 and GFNI (its VEX forms on 256-bit registers), byte-sliced like the AVX-512
// GFNI path, for processors that have GFNI but no AVX-512. No memory is read at an address that
// depends on the data or the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t AVX2_GFNI_BLOCKS_PER_STEP = 64;

// Process the largest multiple of AVX2_GFNI_BLOCKS_PER_STEP blocks not above `count` and return
// that number. The processor must have AVX2 and GFNI.
std::size_t encrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count);
std::size_t decrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count);

}  // namespace ice::detail
