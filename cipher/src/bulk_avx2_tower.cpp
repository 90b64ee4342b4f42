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

// The tables and the byte constants of the lane arithmetic, read only at fixed addresses: the
// shuffles do the lookups inside registers.
struct Constants {
    tower::RepeatedTables<32> tables;
    Table nibble;
    Table fifteen;
    Table only_where_high_is_zero;
    Table output_mask[4][4];  // OUTPUT_MASK
};

constexpr Table spread(std::uint8_t byte) {
    Table table{};
    for (std::uint8_t& b : table.bytes) {
        b = byte;
    }
    return table;
}

constexpr Constants make_constants() {
    Constants k{tower::repeat_tables<32>(),
                spread(0x0f),
                spread(15),
                spread(tower::X86_ONLY_WHERE_HIGH_IS_ZERO),
                {}};
    for (std::size_t slice = 0; slice < 4; ++slice) {
        for (std::size_t box = 0; box < 4; ++box) {
            k.output_mask[slice][box] = spread(slices::OUTPUT_MASK[slice][box]);
        }
    }
    return k;
}

constexpr Constants CONSTANTS = make_constants();

ICE_AVX2 inline __m256i load(const Table& table) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.bytes.data()));
}

ICE_AVX2 inline __m256i lookup(const Table& table, __m256i index) {
    return _mm256_shuffle_epi8(load(table), index);
}

// vpblendvb: b where bit 7 of the mask byte is set, a elsewhere. Written out because g++ 12 turns
// the intrinsic into a compare and a blend, one instruction more.
ICE_AVX2 inline __m256i blend(__m256i a, __m256i b, __m256i mask) {
    __m256i result;
    __asm__("vpblendvb %3, %2, %1, %0" : "=x"(result) : "x"(a), "x"(b), "x"(mask));
    return result;
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
ICE_AVX2 inline __m256i reduce(__m256i s, const Constants& k) {
    return _mm256_min_epu8(s, _mm256_sub_epi8(s, load(k.fifteen)));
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
    return blend(blend(value[0], value[1], rows.low), blend(value[2], value[3], rows.low),
                 rows.high);
}

struct Exponents {
    __m256i high;
    __m256i low;
};

// z^7 in the tower field as the logarithms of its two halves: tower_tables.hpp, lane by lane.
ICE_AVX2 inline Exponents seventh_power_exponents(__m256i z, const Constants& k) {
    const tower::RepeatedPowerTables<32>& t = k.tables.power;
    const __m256i nibble = load(k.nibble);
    const __m256i h = _mm256_and_si256(_mm256_srli_epi16(z, 4), nibble);
    const __m256i l = _mm256_and_si256(z, nibble);
    const __m256i log_u =
        reduce(_mm256_adds_epu8(lookup(t.low_log, l), lookup(t.high_log_complement, h)), k);
    const __m256i high_part = lookup(t.high_part_by_high, h);
    const __m256i low_part = _mm256_or_si256(
        lookup(t.low_part_by_high, h),
        lookup(t.low_part_by_low, _mm256_adds_epu8(z, load(k.only_where_high_is_zero))));
    return {reduce(_mm256_add_epi8(high_part, lookup(t.high_part_by_log_u, log_u)), k),
            reduce(_mm256_add_epi8(low_part, lookup(t.low_part_by_log_u, log_u)), k)};
}

// The S-box lookups of one box for 32 blocks: the bits the box contributes to each slice, in
// place for OUTPUT_MASK. `rows` holds the box's index bits 0 and 9 at row_low_bit and
// row_high_bit.
template <std::uint32_t Box>
ICE_AVX2 inline __m256i box_output(__m256i column, __m256i rows, const Constants& k) {
    const tower::RepeatedBoxTables<32>& t = k.tables.box[Box];
    const RowBits row_bits{slices::avx2::to_top_bit<slices::row_low_bit(Box)>(rows),
                           slices::avx2::to_top_bit<slices::row_high_bit(Box)>(rows)};
    const __m256i nibble = load(k.nibble);
    const __m256i z = by_row(t.in_low, _mm256_and_si256(column, nibble), t.in_high,
                             _mm256_and_si256(_mm256_srli_epi16(column, 4), nibble), row_bits);
    const Exponents e = seventh_power_exponents(z, k);
    return by_row(t.out_high, e.high, t.out_low, e.low, row_bits);
}

struct OutputMaskFromMemory {
    const Constants& k;
    ICE_AVX2 __m256i operator()(std::size_t slice, std::size_t box) const {
        return load(k.output_mask[slice][box]);
    }
};

// target ^= F(x) for one group.
ICE_AVX2 inline void round(const Half& x, Half& target, const slices::RoundConstants& c,
                           const Constants& k) {
    const slices::avx2::BoxInputs in = slices::avx2::box_inputs(x, c);
    const __m256i placed[4] = {
        box_output<0>(in.column[0], in.rows[0], k),
        box_output<1>(in.column[1], in.rows[1], k),
        box_output<2>(in.column[2], in.rows[2], k),
        box_output<3>(in.column[3], in.rows[3], k),
    };
    slices::avx2::merge_outputs(placed, target, OutputMaskFromMemory{k});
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
        // Hidden from the optimiser, so that every constant is read from memory rather than
        // rebuilt: see Constants.
        const Constants* k = &CONSTANTS;
        __asm__("" : "+r"(k));
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i], *k);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1], *k);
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
