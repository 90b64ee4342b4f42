// The four ICE S-boxes, each entry already carrying the 32-bit bit permutation, built once per
// process on first use.
#pragma once

#include <atomic>
#include <cstdint>

namespace ice::detail {

// Box k, 10-bit index i: row 2 * bit 9 + bit 0, column bits 8..1.
struct SBoxTable {
    alignas(64) std::uint32_t box[4][1024];
};

extern SBoxTable sbox_table;

// Nonzero once every entry of sbox_table has been written.
extern std::atomic<std::int32_t> sboxes_ready;

std::uint32_t gf_multiply(std::uint32_t a, std::uint32_t b, std::uint32_t modulus);
std::uint32_t gf_power7(std::uint32_t x, std::uint32_t modulus);
std::uint32_t permute32(std::uint32_t value);

// Fills every entry of sbox_table, then sets sboxes_ready.
void build_sboxes();

// Builds the table unless it is built already; safe to call from several threads.
void ensure_sboxes();

}  // namespace ice::detail
