// SPDX-License-Identifier: BSD-2-Clause
//
// The four ICE S-boxes, each entry already carrying the 32-bit bit permutation, built once per
// process on first use, and the constants and GF(2^8) arithmetic they are derived from. The
// arithmetic is constexpr so that the GFNI paths can derive and check their matrices while
// compiling.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace ice::detail {

// Value XORed into the column before exponentiation, by box and row.
inline constexpr std::uint32_t SBOX_XOR[4][4] = {
    {0x83, 0x85, 0x9b, 0xcd},
    {0xcc, 0xa7, 0xad, 0x41},
    {0x4b, 0x2e, 0xd4, 0x33},
    {0xea, 0xcb, 0x2e, 0x04},
};

// Irreducible degree-8 polynomials over GF(2) that reduce each box and row's arithmetic.
inline constexpr std::uint32_t SBOX_MODULI[4][4] = {
    {333, 313, 505, 369},
    {379, 375, 319, 391},
    {361, 445, 451, 397},
    {397, 425, 395, 505},
};

// Output mask of each input bit of the round's 32-bit bit permutation.
inline constexpr std::array<std::uint32_t, 32> PBOX = {
    0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000, 0x40000000,
    0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000, 0x04000000, 0x20000000,
    0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000, 0x00400000, 0x08000000, 0x10000000,
    0x00000002, 0x00000040, 0x00000800, 0x00001000, 0x00040000, 0x00100000, 0x02000000, 0x80000000,
};

// Box k, 10-bit index i: row 2 * bit 9 + bit 0, column bits 8..1.
struct SBoxTable {
    alignas(64) std::uint32_t box[4][1024];
};

extern SBoxTable sbox_table;

// Nonzero once every entry of sbox_table has been written.
extern std::atomic<std::int32_t> sboxes_ready;

// Shift-and-add product of a and b (both below 256), the multiplicand reduced by `modulus` after
// each doubling. Eight fixed steps without branches: the table is built at every process's start,
// where each microsecond counts for a run on a small file.
constexpr std::uint32_t gf_multiply(std::uint32_t a, std::uint32_t b, std::uint32_t modulus) {
    std::uint32_t product = 0;
    for (std::uint32_t step = 0; step < 8; ++step) {
        product ^= a & (0U - ((b >> step) & 1U));
        a = (a << 1) ^ (modulus & (0U - ((a >> 7) & 1U)));
    }
    return product;
}

constexpr std::uint32_t gf_power7(std::uint32_t x, std::uint32_t modulus) {
    if (x == 0) {
        return 0;
    }
    const std::uint32_t square = gf_multiply(x, x, modulus);
    const std::uint32_t cube = gf_multiply(x, square, modulus);
    const std::uint32_t sixth = gf_multiply(cube, cube, modulus);
    return gf_multiply(x, sixth, modulus);
}

// Visits only the set bits: an S-box value has at most eight.
constexpr std::uint32_t permute32(std::uint32_t value) {
    std::uint32_t result = 0;
    for (; value != 0; value &= value - 1) {
        result |= PBOX[static_cast<std::size_t>(std::countr_zero(value))];
    }
    return result;
}

// Fills every entry of sbox_table, then sets sboxes_ready.
void build_sboxes();

// Builds the table unless it is built already; safe to call from several threads.
void ensure_sboxes();

}  // namespace ice::detail
