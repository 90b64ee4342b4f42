// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB with WebAssembly's 128-bit SIMD, byte-sliced like the native paths, the S-boxes computed
// with 16-entry table lookups (i8x16.swizzle) in a tower field (tower_tables.hpp): no memory is
// read at an address that depends on the data or the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Blocks that one step of the functions below processes together.
constexpr std::size_t WASM_TOWER_BLOCKS_PER_STEP = 32;

// Process the largest multiple of WASM_TOWER_BLOCKS_PER_STEP blocks not above `count` and return
// that number.
std::size_t encrypt_blocks_wasm_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count);
std::size_t decrypt_blocks_wasm_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count);

}  // namespace ice::detail
