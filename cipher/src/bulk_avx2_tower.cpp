// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx2_tower.hpp"

#include <immintrin.h>

#include "rounds.hpp"
#include "slices_avx2.hpp"
#include "tower_tables.hpp"

namespace ice::detail {
namespace {

#define ICE_AVX2 __attribute__((target("avx2")))

using slices::avx2::BLOCKS_PER_GROUP;
using slices::avx2::bytes;
using slices::avx2::Half;
using Table = tower::RepeatedTable<32>;

constexpr std::size_t GROUPS = AVX2_TOWER_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX2_TOWER_BLOCKS_PER_STEP);

// Read only at fixed addresses: the shuffles do the lookups inside registers.
constexpr tower::RepeatedTables<32> WIDE_TABLES = tower::repeat_tables<32>();

ICE_AVX2 inline __m256i lookup(const Table& table, __m256i index) {
    return _mm256_shuffle_epi8(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(table.bytes.data())), index);
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
ICE_AVX2 inline __m256i reduce(__m256i s) {
    return _mm256_min_epu8(s, _mm256_sub_epi8(s, bytes(15)));
}

// The row bits of a box in bit 7 of each byte, for vpblendvb: index bit 0 and index bit 9.
struct RowBits {
    __m256i low;
    __m256i high;
};

// first[row][first_index] ^ second[row][second_index] for each lane's row.
ICE_AVX2 inline __m256i by_row(const Table (&first)[4], __m256i first_index,
                               const Table (&second)[4], __m256i second_index,
                               const RowBits& rows) {
    __m256i value[4];
    for (std::size_t row = 0; row < 4; ++row) {
        value[row] =
            _mm256_xor_si256(lookup(first[row], first_index), lookup(second[row], second_index));
    }
    return _mm256_blendv_epi8(_mm256_blendv_epi8(value[0], value[1], rows.low),
                              _mm256_blendv_epi8(value[2], value[3], rows.low), rows.high);
}

struct Exponents {
    __m256i high;
    __m256i low;
};

// z^7 in the tower field as the logarithms of its two halves: tower_tables.hpp, lane by lane.
ICE_AVX2 inline Exponents seventh_power_exponents(__m256i z) {
    const tower::RepeatedPowerTables<32>& t = WIDE_TABLES.power;
    const __m256i nibble = bytes(0x0f);
    const __m256i h = _mm256_and_si256(_mm256_srli_epi16(z, 4), nibble);
    const __m256i l = _mm256_and_si256(z, nibble);
    const __m256i log_u =
        reduce(_mm256_adds_epu8(lookup(t.low_log, l), lookup(t.high_log_complement, h)));
    const __m256i high_part = lookup(t.high_part_by_high, h);
    const __m256i low_part = _mm256_or_si256(
        lookup(t.low_part_by_high, h),
        lookup(t.low_part_by_low, _mm256_adds_epu8(z, bytes(tower::X86_ONLY_WHERE_HIGH_IS_ZERO))));
    return {reduce(_mm256_add_epi8(high_part, lookup(t.high_part_by_log_u, log_u))),
            reduce(_mm256_add_epi8(low_part, lookup(t.low_part_by_log_u, log_u)))};
}

// The S-box lookups of one box for 32 blocks: the bits the box contributes to each slice, in
// place for OUTPUT_MASK. `rows` holds the box's index bits 0 and 9 at row_low_bit and
// row_high_bit.
template <std::uint32_t Box>
ICE_AVX2 inline __m256i box_output(__m256i column, __m256i rows) {
    const tower::RepeatedBoxTables<32>& t = WIDE_TABLES.box[Box];
    const RowBits row_bits{slices::avx2::to_top_bit<slices::row_low_bit(Box)>(rows),
                           slices::avx2::to_top_bit<slices::row_high_bit(Box)>(rows)};
    const __m256i nibble = bytes(0x0f);
    const __m256i z = by_row(t.in_low, _mm256_and_si256(column, nibble), t.in_high,
                             _mm256_and_si256(_mm256_srli_epi16(column, 4), nibble), row_bits);
    const Exponents e = seventh_power_exponents(z);
    return by_row(t.out_high, e.high, t.out_low, e.low, row_bits);
}

// target ^= F(x) for one group.
ICE_AVX2 inline void round(const Half& x, Half& target, const slices::RoundConstants& c) {
    const slices::avx2::BoxInputs in = slices::avx2::box_inputs(x, c);
    const __m256i placed[4] = {
        box_output<0>(in.column[0], in.rows[0]),
        box_output<1>(in.column[1], in.rows[1]),
        box_output<2>(in.column[2], in.rows[2]),
        box_output<3>(in.column[3], in.rows[3]),
    };
    slices::avx2::merge_outputs(placed, target);
}

// Between memory order and the odd slices' layout.
ICE_AVX2 inline __m256i swap_nibbles(__m256i v) {
    const __m256i nibble = bytes(0x0f);
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 4), nibble),
                           _mm256_andnot_si256(nibble, _mm256_slli_epi16(v, 4)));
}

// 32 blocks into slices, the odd ones with their nibbles swapped.
ICE_AVX2 inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    __m256i v[8];
    slices::avx2::load_bytes(in, v);
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const bool odd = (slice & 1U) != 0;
        left.slice[slice] = odd ? swap_nibbles(v[slice]) : v[slice];
        right.slice[slice] = odd ? swap_nibbles(v[4 + slice]) : v[4 + slice];
    }
}

// The inverse of load_group with the halves exchanged, as every block leaves.
ICE_AVX2 inline void store_group(std::uint8_t* out, const Half& left, const Half& right) {
    __m256i v[8];
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const bool odd = (slice & 1U) != 0;
        v[slice] = odd ? swap_nibbles(right.slice[slice]) : right.slice[slice];
        v[4 + slice] = odd ? swap_nibbles(left.slice[slice]) : left.slice[slice];
    }
    slices::avx2::store_bytes(out, v);
}

// The path for slices::crypt_steps.
struct Avx2Tower {
    static constexpr std::size_t STEP = AVX2_TOWER_BLOCKS_PER_STEP;

    struct State {
        Half left[GROUPS];
        Half right[GROUPS];
    };

    ICE_AVX2 static void load(const std::uint8_t* in, State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }

    ICE_AVX2 static void run_rounds(State& state, const slices::RoundConstants* constants,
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

    ICE_AVX2 static void store(std::uint8_t* out, const State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }
};

}  // namespace

std::size_t encrypt_blocks_avx2_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<Avx2Tower, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx2_tower(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    return slices::crypt_steps<Avx2Tower, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
