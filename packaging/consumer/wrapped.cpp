// SPDX-License-Identifier: BSD-2-Clause
//
// A program that reaches ice only through the consumer's library (icewrap), shared or static.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "icewrap.hpp"

int main() {
    const std::uint8_t key_bytes[8] = {0x9e, 0x27, 0xc4, 0x5d, 0x83, 0xb1, 0x16, 0xe8};
    const std::uint8_t expected[8] = {0x67, 0x07, 0x09, 0x96, 0x86, 0xf0, 0x84, 0x32};
    std::uint8_t data[16] = {};
    const bool encrypted = icewrap_encrypt(key_bytes, data, sizeof data) &&
                           std::memcmp(data, expected, 8) == 0 &&
                           std::memcmp(data + 8, expected, 8) == 0;
    const bool refused = !icewrap_encrypt(key_bytes, data, 12);
    std::printf("through icewrap: %s\n", encrypted && refused ? "ok" : "wrong result");
    return encrypted && refused ? 0 : 1;
}
