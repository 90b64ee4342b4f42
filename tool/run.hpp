// The file tools' whole run: ZQR_encrypt and ZQR_decrypt differ only in direction and usage.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zqr {

enum class Direction { encrypt, decrypt };

// The tools' only key: Thin-ICE (level 0) key material.
inline constexpr std::array<std::uint8_t, 8> BUILTIN_KEY = {0x9e, 0x27, 0xc4, 0x5d,
                                                            0x83, 0xb1, 0x16, 0xe8};

// Exit statuses; -1 reaches a POSIX parent as 255.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_USAGE = 1;
inline constexpr int STATUS_SOURCE_NOT_FOUND = -1;
inline constexpr int STATUS_FAILED = 2;

// Reads argv[1] whole, pads it with zero bytes to a multiple of 8, runs every 8-byte block
// through Thin-ICE under BUILTIN_KEY in ECB and writes the result to argv[2]. Messages go to
// standard output without a line break. An output left incomplete by a failure is removed.
int run(int argc, const char* const* argv, Direction direction, std::string_view usage);

}  // namespace zqr
