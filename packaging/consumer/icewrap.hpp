// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>

// Encrypts `size` bytes in place with Thin-ICE under the 8 key bytes; false when refused.
bool icewrap_encrypt(const std::uint8_t* key_bytes, std::uint8_t* data, std::size_t size);
