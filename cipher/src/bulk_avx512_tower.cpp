// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx512_tower.hpp"

#include "rounds.hpp"
#include "slices_avx512.hpp"
#include "tower_tables.hpp"

namespace ice::detail {
namespace {

#define ICE_AVX512 __attribute__((target("avx512f,avx512bw")))

using slices::avx512::BLOCKS_PER_GROUP;
using slices::avx512::bytes;
using slices::avx512::Half;
using Table = tower::RepeatedTable<64>;

constexpr std::size_t GROUPS = AVX512_TOWER_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX512_TOWER_BLOCKS_PER_STEP);

// Read only at fixed addresses: the shuffles do the lookups inside registers.
constexpr tower::RepeatedTables<64> WIDE_TABLES = tower::repeat_tables<64>();

ICE_AVX512 inline __m512i table(const Table& t) {
    return _mm512_load_si512(t.bytes.data());
}

ICE_AVX512 inline __m512i lookup(const Table& t, __m512i index) {
    return _mm512_shuffle_epi8(table(t), index);
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
ICE_AVX512 inline __m512i reduce(__m512i s) {
    return _mm512_min_epu8(s, _mm512_sub_epi8(s, bytes(15)));
}

// The row masks of a box: index bit 0, index bit 9, and both.
struct RowMasks {
    __mmask64 low;
    __mmask64 high;
    __mmask64 both;
};

// The lookup in the row's table, each row overwriting the one before where its bits are set.
ICE_AVX512 inline __m512i lookup_by_row(const Table (&by_row)[4], __m512i index,
                                        const RowMasks& rows) {
    __m512i value = lookup(by_row[0], index);
    value = _mm512_mask_shuffle_epi8(value, rows.low, table(by_row[1]), index);
    value = _mm512_mask_shuffle_epi8(value, rows.high, table(by_row[2]), index);
    return _mm512_mask_shuffle_epi8(value, rows.both, table(by_row[3]), index);
}

struct Exponents {
    __m512i high;
    __m512i low;
};

// z^7 in the tower field as the logarithms of its two halves: tower_tables.hpp, lane by lane.
ICE_AVX512 inline Exponents seventh_power_exponents(__m512i z) {
    const tower::RepeatedPowerTables<64>& t = WIDE_TABLES.power;
    const __m512i nibble = bytes(0x0f);
    const __m512i h = _mm512_and_si512(_mm512_srli_epi16(z, 4), nibble);
    const __m512i l = _mm512_and_si512(z, nibble);
    const __m512i log_u =
        reduce(_mm512_adds_epu8(lookup(t.low_log, l), lookup(t.high_log_complement, h)));
    const __m512i high_part = lookup(t.high_part_by_high, h);
    const __m512i low_part = _mm512_or_si512(
        lookup(t.low_part_by_high, h),
        lookup(t.low_part_by_low, _mm512_adds_epu8(z, bytes(tower::X86_ONLY_WHERE_HIGH_IS_ZERO))));
    return {reduce(_mm512_add_epi8(high_part, lookup(t.high_part_by_log_u, log_u))),
            reduce(_mm512_add_epi8(low_part, lookup(t.low_part_by_log_u, log_u)))};
}

// The S-box lookups of one box for 64 blocks: the bits the box contributes to each slice, in
// place for OUTPUT_MASK. `rows` holds the box's index bits 0 and 9 at row_low_bit and
// row_high_bit.
template <std::uint32_t Box>
ICE_AVX512 inline __m512i box_output(__m512i column, __m512i rows) {
    const tower::RepeatedBoxTables<64>& t = WIDE_TABLES.box[Box];
    const __mmask64 low = _mm512_test_epi8_mask(rows, bytes(slices::row_low_bit(Box)));
    const __mmask64 high = _mm512_test_epi8_mask(rows, bytes(slices::row_high_bit(Box)));
    const RowMasks masks{low, high, _kand_mask64(low, high)};
    const __m512i nibble = bytes(0x0f);
    const __m512i column_low = _mm512_and_si512(column, nibble);
    const __m512i column_high = _mm512_and_si512(_mm512_srli_epi16(column, 4), nibble);
    const __m512i z = _mm512_xor_si512(lookup_by_row(t.in_low, column_low, masks),
                                       lookup_by_row(t.in_high, column_high, masks));
    const Exponents e = seventh_power_exponents(z);
    return _mm512_xor_si512(lookup_by_row(t.out_high, e.high, masks),
                            lookup_by_row(t.out_low, e.low, masks));
}

// target ^= F(x) for one group.
ICE_AVX512 inline void round(const Half& x, Half& target, const slices::RoundConstants& c) {
    const slices::avx512::BoxInputs in = slices::avx512::box_inputs(x, c);
    const __m512i placed[4] = {
        box_output<0>(in.column[0], in.rows[0]),
        box_output<1>(in.column[1], in.rows[1]),
        box_output<2>(in.column[2], in.rows[2]),
        box_output<3>(in.column[3], in.rows[3]),
    };
    slices::avx512::merge_outputs(placed, target);
}

// Between memory order and the odd slices' layout.
ICE_AVX512 inline __m512i swap_nibbles(__m512i v) {
    // vpternlogd truth table of (A & C) | (B & ~C), from the operands' own tables.
    constexpr int a = 0xf0;
    constexpr int b = 0xcc;
    constexpr int c = 0xaa;
    constexpr int a_where_c_else_b = (a & c) | (b & ~c & 0xff);
    return _mm512_ternarylogic_epi32(_mm512_srli_epi16(v, 4), _mm512_slli_epi16(v, 4), bytes(0x0f),
                                     a_where_c_else_b);
}

// 64 blocks into slices, the odd ones with their nibbles swapped.
ICE_AVX512 inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    __m512i v[8];
    slices::avx512::load_bytes(in, v);
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const bool odd = (slice & 1U) != 0;
        left.slice[slice] = odd ? swap_nibbles(v[slice]) : v[slice];
        right.slice[slice] = odd ? swap_nibbles(v[4 + slice]) : v[4 + slice];
    }
}

// The inverse of load_group with the halves exchanged, as every block leaves.
ICE_AVX512 inline void store_group(std::uint8_t* out, const Half& left, const Half& right) {
    __m512i v[8];
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const bool odd = (slice & 1U) != 0;
        v[slice] = odd ? swap_nibbles(right.slice[slice]) : right.slice[slice];
        v[4 + slice] = odd ? swap_nibbles(left.slice[slice]) : left.slice[slice];
    }
    slices::avx512::store_bytes(out, v);
}

// The path for slices::crypt_steps.
struct Avx512Tower {
    static constexpr std::size_t STEP = AVX512_TOWER_BLOCKS_PER_STEP;

    struct State {
        Half left[GROUPS];
        Half right[GROUPS];
    };

    ICE_AVX512 static void load(const std::uint8_t* in, State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }

    ICE_AVX512 static void run_rounds(State& state, const slices::RoundConstants* constants,
                                      std::int32_t count) {
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i]);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1]);
            }
        }
    }

    ICE_AVX512 static void store(std::uint8_t* out, const State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }
};

}  // namespace

std::size_t encrypt_blocks_avx512_tower(const IceKey* key, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t count) {
    return slices::crypt_steps<Avx512Tower, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx512_tower(const IceKey* key, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t count) {
    return slices::crypt_steps<Avx512Tower, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
