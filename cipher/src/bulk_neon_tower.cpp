// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_neon_tower.hpp"

#include <arm_neon.h>

#include "byte_slices.hpp"
#include "rounds.hpp"
#include "tower_tables.hpp"

namespace ice::detail {
namespace {

using tower::Table;

// Blocks in one group: one block per byte of a register.
constexpr std::size_t BLOCKS_PER_GROUP = 16;
constexpr std::size_t GROUPS = NEON_TOWER_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == NEON_TOWER_BLOCKS_PER_STEP);

// One half (left or right) of a group's 16 blocks: slice j holds byte j of every block's half in
// the layout of byte_slices.hpp, the blocks in the same order in every slice.
struct Half {
    uint8x16_t slice[4];
};

inline uint8x16_t bytes(std::uint32_t byte) {
    return vdupq_n_u8(static_cast<std::uint8_t>(byte));
}

inline uint8x16_t lookup(const Table& table, uint8x16_t index) {
    return vqtbl1q_u8(vld1q_u8(table.data()), index);
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
inline uint8x16_t reduce(uint8x16_t s) {
    return vminq_u8(s, vsubq_u8(s, bytes(15)));
}

// Bits of `own` where `salt` is 0, of `partner` where it is 1, then the subkey's bits flipped.
inline uint8x16_t exchanged(uint8x16_t own, uint8x16_t partner, std::uint32_t salt,
                            std::uint32_t key) {
    return veorq_u8(vbslq_u8(bytes(salt), partner, own), bytes(key));
}

// A box's rows: every bit set in the lanes whose index bit 0, or bit 9, is set.
struct RowMasks {
    uint8x16_t low;
    uint8x16_t high;
};

// first[row][first_index] ^ second[row][second_index] for each lane's row.
inline uint8x16_t by_row(const Table (&first)[4], uint8x16_t first_index, const Table (&second)[4],
                         uint8x16_t second_index, const RowMasks& rows) {
    uint8x16_t value[4];
    for (std::size_t row = 0; row < 4; ++row) {
        value[row] = veorq_u8(lookup(first[row], first_index), lookup(second[row], second_index));
    }
    return vbslq_u8(rows.high, vbslq_u8(rows.low, value[3], value[2]),
                    vbslq_u8(rows.low, value[1], value[0]));
}

struct Exponents {
    uint8x16_t high;
    uint8x16_t low;
};

// z^7 in the tower field as the logarithms of its two halves: tower_tables.hpp, lane by lane.
// tbl gives 0 for any index of 16 or more, so z itself reads low_part_by_low only where h = 0.
inline Exponents seventh_power_exponents(uint8x16_t z, const tower::PowerTables& t) {
    const uint8x16_t h = vshrq_n_u8(z, 4);
    const uint8x16_t l = vandq_u8(z, bytes(0x0f));
    const uint8x16_t log_u =
        reduce(vqaddq_u8(lookup(t.low_log, l), lookup(t.high_log_complement, h)));
    const uint8x16_t high_part = lookup(t.high_part_by_high, h);
    const uint8x16_t low_part =
        vorrq_u8(lookup(t.low_part_by_high, h), lookup(t.low_part_by_low, z));
    return {reduce(vaddq_u8(high_part, lookup(t.high_part_by_log_u, log_u))),
            reduce(vaddq_u8(low_part, lookup(t.low_part_by_log_u, log_u)))};
}

// The S-box lookups of one box for 16 blocks: the bits the box contributes to each slice, in
// place for OUTPUT_MASK. `rows` holds the box's index bits 0 and 9 at row_low_bit and
// row_high_bit.
template <std::uint32_t Box>
inline uint8x16_t box_output(const tower::Tables& tables, uint8x16_t column, uint8x16_t rows) {
    const tower::BoxTables& t = tables.box[Box];
    const RowMasks masks{vtstq_u8(rows, bytes(slices::row_low_bit(Box))),
                         vtstq_u8(rows, bytes(slices::row_high_bit(Box)))};
    const uint8x16_t z =
        by_row(t.in_low, vandq_u8(column, bytes(0x0f)), t.in_high, vshrq_n_u8(column, 4), masks);
    const Exponents e = seventh_power_exponents(z, tables.power);
    return by_row(t.out_high, e.high, t.out_low, e.low, masks);
}

// target ^= F(x) for one group.
inline void round(const Half& x, Half& target, const slices::RoundConstants& c,
                  const tower::Tables& tables) {
    // Slices 0 and 2 hold the columns of pair 0 (boxes 3 and 1) and the row bits of pair 1
    // (boxes 2 and 0); slices 1 and 3 the other way round. A pair exchanges the bits its salt
    // selects. Unexchanged, a box takes index bit 0 from the slice below its column, bit 9 from
    // the one above.
    const uint8x16_t(&s)[4] = x.slice;
    const uint8x16_t placed[4] = {
        box_output<0>(tables, exchanged(s[3], s[1], c.column_salt[1], c.column_key[0]),
                      exchanged(s[2], s[0], c.row_select[1], c.row_key[0])),
        box_output<1>(tables, exchanged(s[2], s[0], c.column_salt[0], c.column_key[1]),
                      exchanged(s[1], s[3], c.row_select[0], c.row_key[1])),
        box_output<2>(tables, exchanged(s[1], s[3], c.column_salt[1], c.column_key[2]),
                      exchanged(s[0], s[2], c.row_select[1], c.row_key[2])),
        box_output<3>(tables, exchanged(s[0], s[2], c.column_salt[0], c.column_key[3]),
                      exchanged(s[3], s[1], c.row_select[0], c.row_key[3])),
    };
    // Each slice takes its bits from the four boxes' placed bytes.
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const auto& mask = slices::OUTPUT_MASK[slice];
        uint8x16_t merged = placed[0];
        for (std::size_t box = 1; box < 4; ++box) {
            merged = vbslq_u8(bytes(mask[box]), placed[box], merged);
        }
        target.slice[slice] = veorq_u8(target.slice[slice], merged);
    }
}

// --- Between memory and slices -----------------------------------------------------------------

// Between memory order and the odd slices' layout.
inline uint8x16_t swap_nibbles(uint8x16_t v) {
    return vsriq_n_u8(vshlq_n_u8(v, 4), v, 4);
}

// The four bytes of a half, least significant first, as the state holds them: the half rotated
// right by one bit, the odd bytes with their nibbles swapped.
inline void to_slices(const uint8x16_t (&value)[4], uint8x16_t (&slice)[4]) {
    for (std::size_t j = 0; j < 4; ++j) {
        const uint8x16_t rotated = vsriq_n_u8(vshlq_n_u8(value[(j + 1) % 4], 7), value[j], 1);
        slice[j] = (j & 1U) != 0 ? swap_nibbles(rotated) : rotated;
    }
}

inline void from_slices(const uint8x16_t (&slice)[4], uint8x16_t (&value)[4]) {
    uint8x16_t rotated[4];
    for (std::size_t j = 0; j < 4; ++j) {
        rotated[j] = (j & 1U) != 0 ? swap_nibbles(slice[j]) : slice[j];
    }
    for (std::size_t j = 0; j < 4; ++j) {
        value[j] = vsliq_n_u8(vshrq_n_u8(rotated[(j + 3) % 4], 7), rotated[j], 1);
    }
}

// 16 blocks into slices. vld4q_u8 gathers byte k of each of 16 words into lane k; the words of
// eight blocks alternate left and right, and vuzp separates them. Byte 0 of a word in memory is
// the most significant.
inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    const uint8x16x4_t first = vld4q_u8(in);
    const uint8x16x4_t second = vld4q_u8(in + 64);
    uint8x16_t left_value[4];
    uint8x16_t right_value[4];
    for (std::size_t k = 0; k < 4; ++k) {
        left_value[3 - k] = vuzp1q_u8(first.val[k], second.val[k]);
        right_value[3 - k] = vuzp2q_u8(first.val[k], second.val[k]);
    }
    to_slices(left_value, left.slice);
    to_slices(right_value, right.slice);
}

// The inverse of load_group with the halves exchanged, as every block leaves.
inline void store_group(std::uint8_t* out, const Half& left, const Half& right) {
    uint8x16_t left_value[4];
    uint8x16_t right_value[4];
    from_slices(left.slice, left_value);
    from_slices(right.slice, right_value);
    uint8x16x4_t first;
    uint8x16x4_t second;
    for (std::size_t k = 0; k < 4; ++k) {
        first.val[k] = vzip1q_u8(right_value[3 - k], left_value[3 - k]);
        second.val[k] = vzip2q_u8(right_value[3 - k], left_value[3 - k]);
    }
    vst4q_u8(out, first);
    vst4q_u8(out + 64, second);
}

// The path for slices::crypt_steps. The tables are read through one base register: left to
// itself, the compiler makes each table a literal of its own and computes its address at every
// use.
struct NeonTower {
    static constexpr std::size_t STEP = NEON_TOWER_BLOCKS_PER_STEP;

    struct State {
        Half left[GROUPS];
        Half right[GROUPS];
    };

    static void load(const std::uint8_t* in, State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }

    static void run_rounds(State& state, const slices::RoundConstants* constants,
                           std::int32_t count) {
        const tower::Tables* tables = &tower::TABLES;
        __asm__("" : "+r"(tables));
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i], *tables);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1], *tables);
            }
        }
    }

    static void store(std::uint8_t* out, const State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }
};

}  // namespace

std::size_t encrypt_blocks_neon_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<NeonTower, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_neon_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<NeonTower, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
