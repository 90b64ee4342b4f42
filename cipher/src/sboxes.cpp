// SPDX-License-Identifier: BSD-2-Clause

#include "sboxes.hpp"

#include <mutex>

namespace ice::detail {
namespace {

std::mutex build_mutex;

}  // namespace

SBoxTable sbox_table;
std::atomic<std::int32_t> sboxes_ready{0};

void build_sboxes() {
    for (std::uint32_t index = 0; index < 1024; ++index) {
        // Index 0x201 gives row 3 (bit 9 into bit 1, bit 0 stays) and column 0, from bits 8..1.
        const std::uint32_t row = ((index >> 8) & 2U) | (index & 1U);
        const std::uint32_t column = (index >> 1) & 0xffU;
        for (std::uint32_t box = 0; box < 4; ++box) {
            const std::uint32_t x = SBOX_XOR[box][row] ^ column;
            const std::uint32_t power = gf_power7(x, SBOX_MODULI[box][row]);
            // Box 0's byte goes to bits 24..31 and box 3's to bits 0..7 before the permutation.
            sbox_table.box[box][index] = permute32(power << (24 - 8 * box));
        }
    }
    // The release store follows every table write, so a reader whose acquire load sees 1 also sees
    // the full table.
    sboxes_ready.store(1, std::memory_order_release);
}

void ensure_sboxes() {
    if (sboxes_ready.load(std::memory_order_acquire) != 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(build_mutex);
    // A thread that waited on the lock rechecks here, so the table is built only once; the mutex
    // orders this load.
    if (sboxes_ready.load(std::memory_order_relaxed) == 0) {
        build_sboxes();
    }
}

}  // namespace ice::detail
