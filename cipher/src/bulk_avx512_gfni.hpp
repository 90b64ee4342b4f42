// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with AVX-512 and GFNI, byte-sliced: the S-boxes are computed rather than looked up,
// so no memory is read at an address that depends on the data or the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together: two groups of 64.
constexpr std::size_t AVX512_GFNI_BLOCKS_PER_STEP = 128;

// Process the largest multiple of AVX512_GFNI_BLOCKS_PER_STEP blocks not above `count` and
// return that number. The processor must have AVX-512 F and BW and GFNI.
std::size_t encrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count);
std::size_t decrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count);

}  // namespace ice::detail
