// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_wasm_tower.hpp"

#include <wasm_simd128.h>

#include "byte_slices.hpp"
#include "rounds.hpp"
#include "tower_tables.hpp"

namespace ice::detail {
namespace {

using tower::Table;

// Blocks in one group: one block per byte of a register.
constexpr std::size_t BLOCKS_PER_GROUP = 16;
constexpr std::size_t GROUPS = WASM_TOWER_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == WASM_TOWER_BLOCKS_PER_STEP);

// One half (left or right) of a group's 16 blocks: slice j holds byte j of every block's half in
// the layout of byte_slices.hpp, the blocks in the same order in every slice.
struct Half {
    v128_t slice[4];
};

inline v128_t bytes(std::uint32_t byte) {
    return wasm_u8x16_splat(static_cast<std::uint8_t>(byte));
}

// Bits of `a` where `mask` is set, of `b` elsewhere.
inline v128_t select(v128_t mask, v128_t a, v128_t b) {
    return wasm_v128_bitselect(a, b, mask);
}

// Every bit set in the lanes where `a` has the one bit set in `bit`.
inline v128_t any_common(v128_t a, v128_t bit) {
    return wasm_i8x16_eq(wasm_v128_and(a, bit), bit);
}

inline v128_t lookup(const Table& table, v128_t index) {
    return wasm_i8x16_swizzle(wasm_v128_load(table.data()), index);
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
inline v128_t reduce(v128_t s) {
    return wasm_u8x16_min(s, wasm_i8x16_sub(s, bytes(15)));
}

// Bits of `own` where `salt` is 0, of `partner` where it is 1, then the subkey's bits flipped.
inline v128_t exchanged(v128_t own, v128_t partner, std::uint32_t salt, std::uint32_t key) {
    return wasm_v128_xor(select(bytes(salt), partner, own), bytes(key));
}

// A box's rows: every bit set in the lanes whose index bit 0, or bit 9, is set.
struct RowMasks {
    v128_t low;
    v128_t high;
};

// first[row][first_index] ^ second[row][second_index] for each lane's row.
inline v128_t by_row(const Table (&first)[4], v128_t first_index, const Table (&second)[4],
                     v128_t second_index, const RowMasks& rows) {
    v128_t value[4];
    for (std::size_t row = 0; row < 4; ++row) {
        value[row] =
            wasm_v128_xor(lookup(first[row], first_index), lookup(second[row], second_index));
    }
    return select(rows.high, select(rows.low, value[3], value[2]),
                  select(rows.low, value[1], value[0]));
}

struct Exponents {
    v128_t high;
    v128_t low;
};

// z^7 in the tower field as the logarithms of its two halves: tower_tables.hpp, lane by lane.
// swizzle gives 0 for any index of 16 or more, so z itself reads low_part_by_low only where h = 0.
inline Exponents seventh_power_exponents(v128_t z, const tower::PowerTables& t) {
    const v128_t h = wasm_u8x16_shr(z, 4);
    const v128_t l = wasm_v128_and(z, bytes(0x0f));
    const v128_t log_u =
        reduce(wasm_u8x16_add_sat(lookup(t.low_log, l), lookup(t.high_log_complement, h)));
    const v128_t high_part = lookup(t.high_part_by_high, h);
    const v128_t low_part =
        wasm_v128_or(lookup(t.low_part_by_high, h), lookup(t.low_part_by_low, z));
    return {reduce(wasm_i8x16_add(high_part, lookup(t.high_part_by_log_u, log_u))),
            reduce(wasm_i8x16_add(low_part, lookup(t.low_part_by_log_u, log_u)))};
}

// The S-box lookups of one box for 16 blocks: the bits the box contributes to each slice, in
// place for OUTPUT_MASK. `rows` holds the box's index bits 0 and 9 at row_low_bit and
// row_high_bit.
template <std::uint32_t Box>
inline v128_t box_output(const tower::Tables& tables, v128_t column, v128_t rows) {
    const tower::BoxTables& t = tables.box[Box];
    const RowMasks masks{any_common(rows, bytes(slices::row_low_bit(Box))),
                         any_common(rows, bytes(slices::row_high_bit(Box)))};
    const v128_t z = by_row(t.in_low, wasm_v128_and(column, bytes(0x0f)), t.in_high,
                            wasm_u8x16_shr(column, 4), masks);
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
    const v128_t(&s)[4] = x.slice;
    const v128_t placed[4] = {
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
        v128_t merged = placed[0];
        for (std::size_t box = 1; box < 4; ++box) {
            merged = select(bytes(mask[box]), placed[box], merged);
        }
        target.slice[slice] = wasm_v128_xor(target.slice[slice], merged);
    }
}

// --- Between memory and slices -----------------------------------------------------------------

// Between memory order and the odd slices' layout.
inline v128_t swap_nibbles(v128_t v) {
    return wasm_v128_or(wasm_i8x16_shl(v, 4), wasm_u8x16_shr(v, 4));
}

// The four bytes of a half, least significant first, as the state holds them: the half rotated
// right by one bit, the odd bytes with their nibbles swapped.
inline void to_slices(const v128_t (&value)[4], v128_t (&slice)[4]) {
    for (std::size_t j = 0; j < 4; ++j) {
        const v128_t rotated =
            wasm_v128_or(wasm_i8x16_shl(value[(j + 1) % 4], 7), wasm_u8x16_shr(value[j], 1));
        slice[j] = (j & 1U) != 0 ? swap_nibbles(rotated) : rotated;
    }
}

inline void from_slices(const v128_t (&slice)[4], v128_t (&value)[4]) {
    v128_t rotated[4];
    for (std::size_t j = 0; j < 4; ++j) {
        rotated[j] = (j & 1U) != 0 ? swap_nibbles(slice[j]) : slice[j];
    }
    for (std::size_t j = 0; j < 4; ++j) {
        value[j] =
            wasm_v128_or(wasm_u8x16_shr(rotated[(j + 3) % 4], 7), wasm_i8x16_shl(rotated[j], 1));
    }
}

// Transposes eight rows of eight 16-bit elements, in three rounds of interleaving.
inline void transpose_16bit(v128_t (&rows)[8]) {
    v128_t a[8];
    for (std::size_t r = 0; r < 8; r += 2) {
        a[r] = wasm_i16x8_shuffle(rows[r], rows[r + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[r + 1] = wasm_i16x8_shuffle(rows[r], rows[r + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    v128_t b[8];
    for (std::size_t r = 0; r < 8; r += 4) {
        b[r] = wasm_i32x4_shuffle(a[r], a[r + 2], 0, 4, 1, 5);
        b[r + 1] = wasm_i32x4_shuffle(a[r], a[r + 2], 2, 6, 3, 7);
        b[r + 2] = wasm_i32x4_shuffle(a[r + 1], a[r + 3], 0, 4, 1, 5);
        b[r + 3] = wasm_i32x4_shuffle(a[r + 1], a[r + 3], 2, 6, 3, 7);
    }
    for (std::size_t c = 0; c < 4; ++c) {
        rows[2 * c] = wasm_i64x2_shuffle(b[c], b[c + 4], 0, 2);
        rows[2 * c + 1] = wasm_i64x2_shuffle(b[c], b[c + 4], 1, 3);
    }
}

// 16 blocks into slices. Each 16 bytes of memory hold two blocks; with the bytes of the two
// interleaved, they are a row of eight 16-bit elements, element j holding byte j of both, and
// the transpose gathers byte j of all 16 blocks into one register. Byte 0 of a word in memory is
// the most significant.
inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    v128_t bytes_of[8];
    for (std::size_t r = 0; r < 8; ++r) {
        bytes_of[r] = wasm_i8x16_shuffle(wasm_v128_load(in + 16 * r), wasm_i64x2_const(0, 0), 0, 8,
                                         1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    transpose_16bit(bytes_of);
    v128_t left_value[4];
    v128_t right_value[4];
    for (std::size_t k = 0; k < 4; ++k) {
        left_value[3 - k] = bytes_of[k];
        right_value[3 - k] = bytes_of[4 + k];
    }
    to_slices(left_value, left.slice);
    to_slices(right_value, right.slice);
}

// The inverse of load_group with the halves exchanged, as every block leaves.
inline void store_group(std::uint8_t* out, const Half& left, const Half& right) {
    v128_t left_value[4];
    v128_t right_value[4];
    from_slices(left.slice, left_value);
    from_slices(right.slice, right_value);
    v128_t bytes_of[8];
    for (std::size_t k = 0; k < 4; ++k) {
        bytes_of[k] = right_value[3 - k];
        bytes_of[4 + k] = left_value[3 - k];
    }
    transpose_16bit(bytes_of);
    for (std::size_t r = 0; r < 8; ++r) {
        wasm_v128_store(out + 16 * r,
                        wasm_i8x16_shuffle(bytes_of[r], wasm_i64x2_const(0, 0), 0, 2, 4, 6, 8, 10,
                                           12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    }
}

struct WasmTower {
    static constexpr std::size_t STEP = WASM_TOWER_BLOCKS_PER_STEP;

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
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i], tower::TABLES);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1], tower::TABLES);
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

std::size_t encrypt_blocks_wasm_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<WasmTower, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_wasm_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<WasmTower, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
