// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>

// What the library exports: it is built with hidden visibility (on Windows, everything is).
#ifdef _WIN32
#define ICEWRAP_API
#else
#define ICEWRAP_API __attribute__((visibility("default")))
#endif

// Encrypts `size` bytes in place with Thin-ICE under the 8 key bytes; false when refused.
ICEWRAP_API bool icewrap_encrypt(const std::uint8_t* key_bytes, std::uint8_t* data,
                                 std::size_t size);
