// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx512_gfni.hpp"

// GCC 12 mistakes the intrinsics' deliberately undefined pass-through operands for
// uninitialised reads.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "gfni_route.hpp"
#include "rounds.hpp"

namespace ice::detail {
namespace {

#define ICE_AVX512_GFNI __attribute__((target("avx512f,avx512bw,gfni")))

using gfni::ROUTE;

constexpr std::size_t BLOCKS_PER_GROUP = 64;
constexpr std::size_t GROUPS = AVX512_GFNI_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX512_GFNI_BLOCKS_PER_STEP);

// One half (left or right) of a group's 64 blocks: slice j holds byte j of every block's half in
// the layout of gfni_route.hpp, the blocks in the same order in every slice.
struct Half {
    __m512i slice[4];
};

// clang 14 encodes the displacement of vgf2p8affineqb's broadcast memory operand wrongly (fixed in
// later LLVM), so that the instruction reads the wrong matrix and the ciphertext is wrong. The
// matrices therefore reach the GFNI instructions in full registers, or reloaded at full width
// when spilled, never as broadcasts: `opaque` hides where each value came from, so the compiler
// cannot fold it back into a broadcast operand.
ICE_AVX512_GFNI inline __m512i opaque(__m512i v) {
    __asm__("" : "+v"(v));
    return v;
}

ICE_AVX512_GFNI inline __m512i matrix_register(gfni::BitMatrix matrix) {
    return opaque(_mm512_set1_epi64(static_cast<long long>(matrix)));
}

struct Matrices {
    __m512i in[4][4];
    __m512i out[4][4];
    __m512i thirty_second_power;
    __m512i odd_slice;  // swaps nibbles, between memory order and the odd slices' layout
};

ICE_AVX512_GFNI Matrices load_matrices() {
    Matrices matrices{};
    for (std::size_t box = 0; box < 4; ++box) {
        for (std::size_t row = 0; row < 4; ++row) {
            matrices.in[box][row] = matrix_register(ROUTE.box[box].in[row]);
            matrices.out[box][row] = matrix_register(ROUTE.box[box].out[row]);
        }
    }
    matrices.thirty_second_power = matrix_register(ROUTE.thirty_second_power);
    matrices.odd_slice = matrix_register(gfni::slice_matrix(1));
    return matrices;
}

ICE_AVX512_GFNI inline __m512i bytes(std::uint32_t byte) {
    return _mm512_set1_epi8(static_cast<char>(byte));
}

ICE_AVX512_GFNI inline __m512i words(std::uint32_t word) {
    return _mm512_set1_epi32(static_cast<int>(word));
}

// vpternlogd truth table, operands A, B, C: A ^ (B & C).
constexpr int A_XOR_B_AND_C = 0x78;

// The four S-box lookups of one box for 64 blocks: the bits the box contributes to each slice,
// in place for output_mask. The row masks pick the row's maps.
template <std::uint32_t Box>
ICE_AVX512_GFNI inline __m512i box_output(__m512i column, __mmask64 low, __mmask64 high,
                                          __mmask64 both, const Matrices& m) {
    constexpr const gfni::BoxRoute& route = ROUTE.box[Box];
    // Named constants, since GCC without optimisation takes the immediates only as such.
    constexpr int constant0 = route.in_constant[0];
    constexpr int constant1 = route.in_constant[1];
    constexpr int constant2 = route.in_constant[2];
    constexpr int constant3 = route.in_constant[3];
    __m512i eighth = _mm512_gf2p8affine_epi64_epi8(column, m.in[Box][0], constant0);
    eighth = _mm512_mask_gf2p8affine_epi64_epi8(eighth, low, column, m.in[Box][1], constant1);
    eighth = _mm512_mask_gf2p8affine_epi64_epi8(eighth, high, column, m.in[Box][2], constant2);
    eighth = _mm512_mask_gf2p8affine_epi64_epi8(eighth, both, column, m.in[Box][3], constant3);
    const __m512i inverse_root = _mm512_gf2p8affineinv_epi64_epi8(eighth, m.thirty_second_power, 0);
    const __m512i seventh = _mm512_gf2p8mul_epi8(eighth, inverse_root);
    __m512i placed = _mm512_gf2p8affine_epi64_epi8(seventh, m.out[Box][0], 0);
    placed = _mm512_mask_gf2p8affine_epi64_epi8(placed, low, seventh, m.out[Box][1], 0);
    placed = _mm512_mask_gf2p8affine_epi64_epi8(placed, high, seventh, m.out[Box][2], 0);
    return _mm512_mask_gf2p8affine_epi64_epi8(placed, both, seventh, m.out[Box][3], 0);
}

// Own bits ^ subkey, with the bits `salt` selects exchanged for the partner's: own ^ partner is
// `differ`.
ICE_AVX512_GFNI inline __m512i exchanged(__m512i own, std::uint32_t key, __m512i differ,
                                         std::uint32_t salt) {
    return _mm512_ternarylogic_epi32(_mm512_xor_si512(own, words(key)), differ, words(salt),
                                     A_XOR_B_AND_C);
}

template <std::uint32_t Box>
ICE_AVX512_GFNI inline __m512i box_output_for(__m512i column, __m512i rows, const Matrices& m) {
    const __mmask64 low = _mm512_test_epi8_mask(rows, bytes(gfni::row_low_bit(Box)));
    const __mmask64 high = _mm512_test_epi8_mask(rows, bytes(gfni::row_high_bit(Box)));
    return box_output<Box>(column, low, high, _kand_mask64(low, high), m);
}

// target ^= F(x) for one group. Written so that each vpternlogd overwrites a value that is
// dead afterwards, which spares the register copies a destructive instruction otherwise needs.
ICE_AVX512_GFNI inline void round(const Half& x, Half& target, const gfni::RoundConstants& c,
                                  const Matrices& m) {
    // Slices 0 and 2 hold the columns of pair 0 (boxes 3 and 1) and the row bits of pair 1
    // (boxes 2 and 0); slices 1 and 3 the other way round. A pair exchanges the bits its salt
    // selects.
    const __m512i differ02 = _mm512_xor_si512(x.slice[0], x.slice[2]);
    const __m512i differ13 = _mm512_xor_si512(x.slice[1], x.slice[3]);
    const __m512i column3 = exchanged(x.slice[0], c.column_key[3], differ02, c.column_salt[0]);
    const __m512i column1 = exchanged(x.slice[2], c.column_key[1], differ02, c.column_salt[0]);
    const __m512i column2 = exchanged(x.slice[1], c.column_key[2], differ13, c.column_salt[1]);
    const __m512i column0 = exchanged(x.slice[3], c.column_key[0], differ13, c.column_salt[1]);
    // Unexchanged, a box takes index bit 0 from the slice below its column, bit 9 from the one
    // above.
    const __m512i rows3 = exchanged(x.slice[3], c.row_key[3], differ13, c.row_select[0]);
    const __m512i rows1 = exchanged(x.slice[1], c.row_key[1], differ13, c.row_select[0]);
    const __m512i rows2 = exchanged(x.slice[0], c.row_key[2], differ02, c.row_select[1]);
    const __m512i rows0 = exchanged(x.slice[2], c.row_key[0], differ02, c.row_select[1]);

    const __m512i placed[4] = {
        box_output_for<0>(column0, rows0, m),
        box_output_for<1>(column1, rows1, m),
        box_output_for<2>(column2, rows2, m),
        box_output_for<3>(column3, rows3, m),
    };
    for (std::size_t slice = 0; slice < 4; ++slice) {
        __m512i merged = target.slice[slice];
        for (std::size_t box = 0; box < 4; ++box) {
            merged = _mm512_ternarylogic_epi32(merged, placed[box],
                                               bytes(ROUTE.output_mask[slice][box]), A_XOR_B_AND_C);
        }
        target.slice[slice] = merged;
    }
}

// --- Between memory and slices -----------------------------------------------------------------

ICE_AVX512_GFNI inline __m512i byte_swap_words(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(v, order);
}

// Within each 128-bit lane (two blocks), 16-bit word p holds byte p of both blocks; and back.
ICE_AVX512_GFNI inline __m512i group_by_position(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0f070e06, 0x0d050c04, 0x0b030a02, 0x09010800);
    return _mm512_shuffle_epi8(v, order);
}

ICE_AVX512_GFNI inline __m512i ungroup(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0f0d0b09, 0x07050301, 0x0e0c0a08, 0x06040200);
    return _mm512_shuffle_epi8(v, order);
}

// Transposes the 8x8 16-bit words of each 128-bit lane across eight registers; its own inverse.
// Only shuffles within lanes, which cost less than shuffles across them.
ICE_AVX512_GFNI inline void transpose_words(__m512i (&v)[8]) {
    __m512i pairs[8];
    for (std::size_t i = 0; i < 8; i += 2) {
        pairs[i / 2] = _mm512_unpacklo_epi16(v[i], v[i + 1]);
        pairs[4 + i / 2] = _mm512_unpackhi_epi16(v[i], v[i + 1]);
    }
    // pairs: 0-3 hold words 0-3 of registers (0,1), (2,3), (4,5), (6,7); 4-7 words 4-7.
    __m512i quads[8];
    for (std::size_t half = 0; half < 2; ++half) {
        const __m512i* p = pairs + 4 * half;
        quads[4 * half + 0] = _mm512_unpacklo_epi32(p[0], p[1]);
        quads[4 * half + 1] = _mm512_unpackhi_epi32(p[0], p[1]);
        quads[4 * half + 2] = _mm512_unpacklo_epi32(p[2], p[3]);
        quads[4 * half + 3] = _mm512_unpackhi_epi32(p[2], p[3]);
    }
    // quads 0, 1, 4, 5 hold words 0-1, 2-3, 4-5, 6-7 of registers 0-3; 2, 3, 6, 7 of 4-7.
    const std::size_t low_quads[4] = {0, 1, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        const __m512i first = quads[low_quads[i]];
        const __m512i second = quads[low_quads[i] + 2];
        v[2 * i] = _mm512_unpacklo_epi64(first, second);
        v[2 * i + 1] = _mm512_unpackhi_epi64(first, second);
    }
}

// 64 blocks into slices: each half read big-endian and rotated right by one bit, then byte j
// of every block's half gathered into slice j.
ICE_AVX512_GFNI inline void load_group(const std::uint8_t* in, Half& left, Half& right,
                                       const Matrices& m) {
    __m512i v[8];
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = byte_swap_words(_mm512_loadu_si512(in + 64 * r));
        v[r] = group_by_position(_mm512_ror_epi32(halves, 1));
    }
    transpose_words(v);
    for (std::size_t slice = 0; slice < 4; ++slice) {
        left.slice[slice] = v[slice];
        right.slice[slice] = v[4 + slice];
        if ((slice & 1U) != 0) {
            left.slice[slice] = _mm512_gf2p8affine_epi64_epi8(left.slice[slice], m.odd_slice, 0);
            right.slice[slice] = _mm512_gf2p8affine_epi64_epi8(right.slice[slice], m.odd_slice, 0);
        }
    }
}

// The inverse of load_group with the halves exchanged, as every block leaves.
ICE_AVX512_GFNI inline void store_group(std::uint8_t* out, const Half& left, const Half& right,
                                        const Matrices& m) {
    __m512i v[8];
    for (std::size_t slice = 0; slice < 4; ++slice) {
        v[slice] = right.slice[slice];
        v[4 + slice] = left.slice[slice];
        if ((slice & 1U) != 0) {
            v[slice] = _mm512_gf2p8affine_epi64_epi8(v[slice], m.odd_slice, 0);
            v[4 + slice] = _mm512_gf2p8affine_epi64_epi8(v[4 + slice], m.odd_slice, 0);
        }
    }
    transpose_words(v);
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = _mm512_rol_epi32(ungroup(v[r]), 1);
        _mm512_storeu_si512(out + 64 * r, byte_swap_words(halves));
    }
}

template <Direction direction>
ICE_AVX512_GFNI std::size_t crypt_steps(const IceKey* key, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t count) {
    const std::size_t done = count / AVX512_GFNI_BLOCKS_PER_STEP * AVX512_GFNI_BLOCKS_PER_STEP;
    if (done == 0) {
        return 0;
    }
    const Matrices m = load_matrices();
    const std::int32_t rounds = key->rounds;
    std::array<gfni::RoundConstants, gfni::CONSTANTS_AT_HAND> constants;
    const bool all_at_hand = rounds <= gfni::CONSTANTS_AT_HAND;
    if (all_at_hand) {
        gfni::fill_round_constants<direction>(key, 0, rounds, constants.data());
    }
    for (std::size_t first = 0; first < done; first += AVX512_GFNI_BLOCKS_PER_STEP) {
        Half left[GROUPS];
        Half right[GROUPS];
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * (first + BLOCKS_PER_GROUP * g), left[g], right[g], m);
        }
        for (std::int32_t part = 0; part + 1 < rounds; part += gfni::CONSTANTS_AT_HAND) {
            const std::int32_t in_part = std::min(gfni::CONSTANTS_AT_HAND, rounds - part);
            if (!all_at_hand) {
                gfni::fill_round_constants<direction>(key, part, in_part, constants.data());
            }
            for (std::int32_t i = 0; i + 1 < in_part; i += 2) {
                for (std::size_t g = 0; g < GROUPS; ++g) {
                    round(right[g], left[g], constants[static_cast<std::size_t>(i)], m);
                }
                for (std::size_t g = 0; g < GROUPS; ++g) {
                    round(left[g], right[g], constants[static_cast<std::size_t>(i) + 1], m);
                }
            }
        }
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * (first + BLOCKS_PER_GROUP * g), left[g], right[g], m);
        }
    }
    return done;
}

}  // namespace

std::size_t encrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count) {
    return crypt_steps<Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count) {
    return crypt_steps<Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
