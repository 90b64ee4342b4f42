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

#define ICE_AVX512_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

using gfni::ROUTE;

constexpr std::size_t BLOCKS_PER_GROUP = 64;
constexpr std::size_t GROUPS = AVX512_GFNI_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX512_GFNI_BLOCKS_PER_STEP);

// One half (left or right) of a group's 64 blocks: slice j holds byte j of every block's half in
// the layout of gfni_route.hpp, block i in byte i.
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

// vpternlogd truth tables, operands A, B, C.
constexpr int A_SELECTS_B_ELSE_C = 0xca;
constexpr int A_XOR_B_AND_C = 0x28;  // (A ^ B) & C
constexpr int XOR3 = 0x96;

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

// Row bits of one box after the salt and the subkey, as masks: index bit 0, index bit 9, both.
template <std::uint32_t Box>
ICE_AVX512_GFNI inline __m512i row_bits(const Half& x, const gfni::RoundConstants& c) {
    constexpr std::uint32_t slice = gfni::column_slice(Box);
    const __m512i below = x.slice[(slice + 3) % 4];
    const __m512i above = x.slice[(slice + 1) % 4];
    const __m512i chosen = _mm512_ternarylogic_epi32(words(c.row_select[gfni::pair_of(Box)]), above,
                                                     below, A_SELECTS_B_ELSE_C);
    return _mm512_xor_si512(chosen, words(c.row_key[Box]));
}

template <std::uint32_t Box>
ICE_AVX512_GFNI inline __m512i box_output_for(__m512i column, __m512i rows, const Matrices& m) {
    const __mmask64 low = _mm512_test_epi8_mask(rows, bytes(gfni::row_low_bit(Box)));
    const __mmask64 high = _mm512_test_epi8_mask(rows, bytes(gfni::row_high_bit(Box)));
    return box_output<Box>(column, low, high, _kand_mask64(low, high), m);
}

// target ^= F(x) for one group.
ICE_AVX512_GFNI inline void round(const Half& x, Half& target, const gfni::RoundConstants& c,
                                  const Matrices& m) {
    // Columns: pair 0 (boxes 1 and 3, slices 2 and 0) exchanges the bits the low salt half
    // selects, pair 1 (boxes 0 and 2, slices 3 and 1) those of the high half.
    const __m512i swap0 =
        _mm512_ternarylogic_epi32(x.slice[0], x.slice[2], words(c.column_salt[0]), A_XOR_B_AND_C);
    const __m512i swap1 =
        _mm512_ternarylogic_epi32(x.slice[1], x.slice[3], words(c.column_salt[1]), A_XOR_B_AND_C);
    const __m512i column3 =
        _mm512_ternarylogic_epi32(x.slice[0], swap0, words(c.column_key[3]), XOR3);
    const __m512i column1 =
        _mm512_ternarylogic_epi32(x.slice[2], swap0, words(c.column_key[1]), XOR3);
    const __m512i column2 =
        _mm512_ternarylogic_epi32(x.slice[1], swap1, words(c.column_key[2]), XOR3);
    const __m512i column0 =
        _mm512_ternarylogic_epi32(x.slice[3], swap1, words(c.column_key[0]), XOR3);

    const __m512i placed[4] = {
        box_output_for<0>(column0, row_bits<0>(x, c), m),
        box_output_for<1>(column1, row_bits<1>(x, c), m),
        box_output_for<2>(column2, row_bits<2>(x, c), m),
        box_output_for<3>(column3, row_bits<3>(x, c), m),
    };
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const auto& mask = ROUTE.output_mask[slice];
        const __m512i boxes01 =
            _mm512_ternarylogic_epi32(bytes(mask[0]), placed[0], placed[1], A_SELECTS_B_ELSE_C);
        const __m512i boxes23 =
            _mm512_ternarylogic_epi32(bytes(mask[2]), placed[2], placed[3], A_SELECTS_B_ELSE_C);
        const __m512i merged =
            _mm512_ternarylogic_epi32(bytes(static_cast<std::uint32_t>(mask[0] | mask[1])), boxes01,
                                      boxes23, A_SELECTS_B_ELSE_C);
        target.slice[slice] = _mm512_xor_si512(target.slice[slice], merged);
    }
}

// --- Between memory and slices -----------------------------------------------------------------

// Within each block, byte p of the block to byte p of qword... : qword p of the register holds byte
// p of its eight blocks, and the inverse.
constexpr std::array<std::uint8_t, 64> by_position(bool inverse) {
    std::array<std::uint8_t, 64> order{};
    for (std::uint32_t position = 0; position < 8; ++position) {
        for (std::uint32_t block = 0; block < 8; ++block) {
            const auto grouped = static_cast<std::uint8_t>(8 * position + block);
            const auto natural = static_cast<std::uint8_t>(8 * block + position);
            order[inverse ? natural : grouped] = inverse ? grouped : natural;
        }
    }
    return order;
}

// Stage `bit` of an 8x8 transpose of qwords across eight registers: exchanges that bit of the
// register number with that bit of the qword number.
constexpr std::array<std::uint64_t, 8> transpose_stage(std::uint32_t bit, bool upper) {
    std::array<std::uint64_t, 8> order{};
    for (std::uint32_t qword = 0; qword < 8; ++qword) {
        const std::uint32_t from_second = (qword & bit) != 0 ? 8 : 0;
        order[qword] = from_second + (upper ? (qword | bit) : (qword & ~bit));
    }
    return order;
}

constexpr auto GROUP_BY_POSITION = by_position(false);
constexpr auto UNGROUP = by_position(true);
constexpr std::array<std::array<std::uint64_t, 8>, 3> STAGE_LOWER = {
    transpose_stage(1, false), transpose_stage(2, false), transpose_stage(4, false)};
constexpr std::array<std::array<std::uint64_t, 8>, 3> STAGE_UPPER = {
    transpose_stage(1, true), transpose_stage(2, true), transpose_stage(4, true)};

ICE_AVX512_GFNI inline void transpose_qwords(__m512i (&v)[8]) {
    for (std::uint32_t stage = 0; stage < 3; ++stage) {
        const std::uint32_t bit = 1U << stage;
        const __m512i lower = _mm512_loadu_si512(STAGE_LOWER[stage].data());
        const __m512i upper = _mm512_loadu_si512(STAGE_UPPER[stage].data());
        for (std::uint32_t r = 0; r < 8; ++r) {
            if ((r & bit) != 0) {
                continue;
            }
            const __m512i first = v[r];
            const __m512i second = v[r | bit];
            v[r] = _mm512_permutex2var_epi64(first, lower, second);
            v[r | bit] = _mm512_permutex2var_epi64(first, upper, second);
        }
    }
}

ICE_AVX512_GFNI inline __m512i byte_swap_words(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(v, order);
}

// 64 blocks into slices: each half read big-endian and rotated right by one bit, then byte j
// of every block's half gathered into slice j.
ICE_AVX512_GFNI inline void load_group(const std::uint8_t* in, Half& left, Half& right,
                                       const Matrices& m) {
    const __m512i group = _mm512_loadu_si512(GROUP_BY_POSITION.data());
    __m512i v[8];
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = byte_swap_words(_mm512_loadu_si512(in + 64 * r));
        v[r] = _mm512_permutexvar_epi8(group, _mm512_ror_epi32(halves, 1));
    }
    transpose_qwords(v);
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
    transpose_qwords(v);
    const __m512i ungroup = _mm512_loadu_si512(UNGROUP.data());
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = _mm512_rol_epi32(_mm512_permutexvar_epi8(ungroup, v[r]), 1);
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
