// Bulk ECB with AVX-512 gathers, sixteen blocks at a time, for processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Whether this processor runs the functions below; checked once.
bool avx512_available();

// Process the largest multiple of 32 blocks not above `count` and return that number.
std::size_t encrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count);
std::size_t decrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count);

}  // namespace ice::detail
