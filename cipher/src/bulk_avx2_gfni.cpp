// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx2_gfni.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>

#include "gfni_route.hpp"
#include "rounds.hpp"

namespace ice::detail {
namespace {

#define ICE_AVX2_GFNI __attribute__((target("avx2,gfni")))

using gfni::ROUTE;

constexpr std::size_t BLOCKS_PER_GROUP = 32;
constexpr std::size_t GROUPS = AVX2_GFNI_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX2_GFNI_BLOCKS_PER_STEP);

// One half (left or right) of a group's 32 blocks: slice j holds byte j of every block's half in
// the layout of gfni_route.hpp, the blocks in the same order in every slice.
struct Half {
    __m256i slice[4];
};

// The VEX forms of the GFNI instructions have no broadcast operand, so the matrices may come
// straight from memory.
ICE_AVX2_GFNI inline __m256i matrix(gfni::BitMatrix bits) {
    return _mm256_set1_epi64x(static_cast<long long>(bits));
}

ICE_AVX2_GFNI inline __m256i bytes(std::uint32_t byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
}

ICE_AVX2_GFNI inline __m256i words(std::uint32_t word) {
    return _mm256_set1_epi32(static_cast<int>(word));
}

// A register whose bit 7 in each byte is the bit `bit` of the same byte of v, for vpblendvb.
template <std::uint32_t Bit>
ICE_AVX2_GFNI inline __m256i to_top_bit(__m256i v) {
    constexpr int shift = 7 - std::countr_zero(Bit);
    if constexpr (shift == 0) {
        return v;
    } else {
        // Within each 16-bit word, bit 7 of the low byte comes from the low byte and bit 15 from
        // the high byte: no bit crosses into the byte that is read.
        return _mm256_slli_epi16(v, shift);
    }
}

// The S-box lookups of one box for 32 blocks; see the AVX-512 GFNI path. `rows` holds the
// box's index bits 0 and 9 at row_low_bit and row_high_bit.
template <std::uint32_t Box>
ICE_AVX2_GFNI inline __m256i box_output(__m256i column, __m256i rows) {
    constexpr const gfni::BoxRoute& route = ROUTE.box[Box];
    // Named constants, since GCC without optimisation takes the immediates only as such.
    constexpr int constant0 = route.in_constant[0];
    constexpr int constant1 = route.in_constant[1];
    constexpr int constant2 = route.in_constant[2];
    constexpr int constant3 = route.in_constant[3];
    const __m256i low = to_top_bit<gfni::row_low_bit(Box)>(rows);
    const __m256i high = to_top_bit<gfni::row_high_bit(Box)>(rows);
    const __m256i both = _mm256_and_si256(low, high);

    __m256i eighth = _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[0]), constant0);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[1]), constant1), low);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[2]), constant2), high);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[3]), constant3), both);
    const __m256i inverse_root =
        _mm256_gf2p8affineinv_epi64_epi8(eighth, matrix(ROUTE.thirty_second_power), 0);
    const __m256i seventh = _mm256_gf2p8mul_epi8(eighth, inverse_root);
    __m256i placed = _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[0]), 0);
    placed = _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[1]), 0), low);
    placed = _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[2]), 0), high);
    return _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[3]), 0), both);
}

// target ^= F(x) for one group.
ICE_AVX2_GFNI inline void round(const Half& x, Half& target, const gfni::RoundConstants& c) {
    // Slices 0 and 2 hold the columns of pair 0 (boxes 3 and 1) and the row bits of pair 1
    // (boxes 2 and 0); slices 1 and 3 the other way round. Each pair exchanges the bits its
    // salt selects.
    const __m256i differ02 = _mm256_xor_si256(x.slice[0], x.slice[2]);
    const __m256i differ13 = _mm256_xor_si256(x.slice[1], x.slice[3]);
    const __m256i swap0 = _mm256_and_si256(differ02, words(c.column_salt[0]));
    const __m256i swap1 = _mm256_and_si256(differ13, words(c.column_salt[1]));
    const __m256i column3 =
        _mm256_xor_si256(x.slice[0], _mm256_xor_si256(swap0, words(c.column_key[3])));
    const __m256i column1 =
        _mm256_xor_si256(x.slice[2], _mm256_xor_si256(swap0, words(c.column_key[1])));
    const __m256i column2 =
        _mm256_xor_si256(x.slice[1], _mm256_xor_si256(swap1, words(c.column_key[2])));
    const __m256i column0 =
        _mm256_xor_si256(x.slice[3], _mm256_xor_si256(swap1, words(c.column_key[0])));

    // Unexchanged, a box takes index bit 0 from the slice below its column and bit 9 from the
    // slice above.
    const __m256i row_swap0 = _mm256_and_si256(differ13, words(c.row_select[0]));
    const __m256i row_swap1 = _mm256_and_si256(differ02, words(c.row_select[1]));
    const __m256i rows3 =
        _mm256_xor_si256(x.slice[3], _mm256_xor_si256(row_swap0, words(c.row_key[3])));
    const __m256i rows1 =
        _mm256_xor_si256(x.slice[1], _mm256_xor_si256(row_swap0, words(c.row_key[1])));
    const __m256i rows2 =
        _mm256_xor_si256(x.slice[0], _mm256_xor_si256(row_swap1, words(c.row_key[2])));
    const __m256i rows0 =
        _mm256_xor_si256(x.slice[2], _mm256_xor_si256(row_swap1, words(c.row_key[0])));

    const __m256i placed[4] = {
        box_output<0>(column0, rows0),
        box_output<1>(column1, rows1),
        box_output<2>(column2, rows2),
        box_output<3>(column3, rows3),
    };
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const auto& mask = ROUTE.output_mask[slice];
        const __m256i boxes01 = _mm256_or_si256(_mm256_and_si256(placed[0], bytes(mask[0])),
                                                _mm256_and_si256(placed[1], bytes(mask[1])));
        const __m256i boxes23 = _mm256_or_si256(_mm256_and_si256(placed[2], bytes(mask[2])),
                                                _mm256_and_si256(placed[3], bytes(mask[3])));
        target.slice[slice] =
            _mm256_xor_si256(target.slice[slice], _mm256_or_si256(boxes01, boxes23));
    }
}

// --- Between memory and slices -----------------------------------------------------------------

ICE_AVX2_GFNI inline __m256i byte_swap_words(__m256i v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
}

// Within each 128-bit lane (two blocks), 16-bit word p holds byte p of both blocks; and back.
ICE_AVX2_GFNI inline __m256i group_by_position(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(v, order);
}

ICE_AVX2_GFNI inline __m256i ungroup(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm256_shuffle_epi8(v, order);
}

// Transposes the 8x8 16-bit words of each 128-bit lane across eight registers; its own inverse.
ICE_AVX2_GFNI inline void transpose_words(__m256i (&v)[8]) {
    __m256i pairs[8];
    for (std::size_t i = 0; i < 8; i += 2) {
        pairs[i / 2] = _mm256_unpacklo_epi16(v[i], v[i + 1]);
        pairs[4 + i / 2] = _mm256_unpackhi_epi16(v[i], v[i + 1]);
    }
    // pairs: 0-3 hold words 0-3 of registers (0,1), (2,3), (4,5), (6,7); 4-7 words 4-7.
    __m256i quads[8];
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256i* p = pairs + 4 * half;
        quads[4 * half + 0] = _mm256_unpacklo_epi32(p[0], p[1]);
        quads[4 * half + 1] = _mm256_unpackhi_epi32(p[0], p[1]);
        quads[4 * half + 2] = _mm256_unpacklo_epi32(p[2], p[3]);
        quads[4 * half + 3] = _mm256_unpackhi_epi32(p[2], p[3]);
    }
    // quads 0, 1, 4, 5 hold words 0-1, 2-3, 4-5, 6-7 of registers 0-3; 2, 3, 6, 7 of 4-7.
    const std::size_t low_quads[4] = {0, 1, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        const __m256i first = quads[low_quads[i]];
        const __m256i second = quads[low_quads[i] + 2];
        v[2 * i] = _mm256_unpacklo_epi64(first, second);
        v[2 * i + 1] = _mm256_unpackhi_epi64(first, second);
    }
}

ICE_AVX2_GFNI inline __m256i rotate_right_one(__m256i v) {
    return _mm256_or_si256(_mm256_srli_epi32(v, 1), _mm256_slli_epi32(v, 31));
}

ICE_AVX2_GFNI inline __m256i rotate_left_one(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, 1), _mm256_srli_epi32(v, 31));
}

// 32 blocks into slices: each half read big-endian and rotated right by one bit, then byte j of
// every block's half gathered into slice j.
ICE_AVX2_GFNI inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    __m256i v[8];
    for (std::size_t r = 0; r < 8; ++r) {
        const __m256i halves =
            byte_swap_words(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * r)));
        v[r] = group_by_position(rotate_right_one(halves));
    }
    transpose_words(v);
    const __m256i odd_slice = matrix(gfni::slice_matrix(1));
    for (std::size_t slice = 0; slice < 4; ++slice) {
        left.slice[slice] = v[slice];
        right.slice[slice] = v[4 + slice];
        if ((slice & 1U) != 0) {
            left.slice[slice] = _mm256_gf2p8affine_epi64_epi8(left.slice[slice], odd_slice, 0);
            right.slice[slice] = _mm256_gf2p8affine_epi64_epi8(right.slice[slice], odd_slice, 0);
        }
    }
}

// The inverse of load_group with the halves exchanged, as every block leaves.
ICE_AVX2_GFNI inline void store_group(std::uint8_t* out, const Half& left, const Half& right) {
    const __m256i odd_slice = matrix(gfni::slice_matrix(1));
    __m256i v[8];
    for (std::size_t slice = 0; slice < 4; ++slice) {
        v[slice] = right.slice[slice];
        v[4 + slice] = left.slice[slice];
        if ((slice & 1U) != 0) {
            v[slice] = _mm256_gf2p8affine_epi64_epi8(v[slice], odd_slice, 0);
            v[4 + slice] = _mm256_gf2p8affine_epi64_epi8(v[4 + slice], odd_slice, 0);
        }
    }
    transpose_words(v);
    for (std::size_t r = 0; r < 8; ++r) {
        const __m256i halves = rotate_left_one(ungroup(v[r]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * r), byte_swap_words(halves));
    }
}

template <Direction direction>
ICE_AVX2_GFNI std::size_t crypt_steps(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t count) {
    const std::size_t done = count / AVX2_GFNI_BLOCKS_PER_STEP * AVX2_GFNI_BLOCKS_PER_STEP;
    if (done == 0) {
        return 0;
    }
    const std::int32_t rounds = key->rounds;
    std::array<gfni::RoundConstants, gfni::CONSTANTS_AT_HAND> constants;
    const bool all_at_hand = rounds <= gfni::CONSTANTS_AT_HAND;
    if (all_at_hand) {
        gfni::fill_round_constants<direction>(key, 0, rounds, constants.data());
    }
    for (std::size_t first = 0; first < done; first += AVX2_GFNI_BLOCKS_PER_STEP) {
        Half left[GROUPS];
        Half right[GROUPS];
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * (first + BLOCKS_PER_GROUP * g), left[g], right[g]);
        }
        for (std::int32_t part = 0; part + 1 < rounds; part += gfni::CONSTANTS_AT_HAND) {
            const std::int32_t in_part = std::min(gfni::CONSTANTS_AT_HAND, rounds - part);
            if (!all_at_hand) {
                gfni::fill_round_constants<direction>(key, part, in_part, constants.data());
            }
            for (std::int32_t i = 0; i + 1 < in_part; i += 2) {
                for (std::size_t g = 0; g < GROUPS; ++g) {
                    round(right[g], left[g], constants[static_cast<std::size_t>(i)]);
                }
                for (std::size_t g = 0; g < GROUPS; ++g) {
                    round(left[g], right[g], constants[static_cast<std::size_t>(i) + 1]);
                }
            }
        }
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * (first + BLOCKS_PER_GROUP * g), left[g], right[g]);
        }
    }
    return done;
}

}  // namespace

std::size_t encrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count) {
    return crypt_steps<Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count) {
    return crypt_steps<Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
