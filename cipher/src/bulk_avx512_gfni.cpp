// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx512_gfni.hpp"

// GCC 12 mistakes the intrinsics' deliberately undefined pass-through operands for
// uninitialised reads.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "gfni_route.hpp"
#include "rounds.hpp"
#include "slices_avx512.hpp"

namespace ice::detail {
namespace {

#define ICE_AVX512_GFNI __attribute__((target("avx512f,avx512bw,gfni")))

using gfni::ROUTE;

using slices::avx512::BLOCKS_PER_GROUP;
using slices::avx512::bytes;
using slices::avx512::Half;

constexpr std::size_t GROUPS = AVX512_GFNI_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX512_GFNI_BLOCKS_PER_STEP);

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

template <std::uint32_t Box>
ICE_AVX512_GFNI inline __m512i box_output_for(__m512i column, __m512i rows, const Matrices& m) {
    const __mmask64 low = _mm512_test_epi8_mask(rows, bytes(slices::row_low_bit(Box)));
    const __mmask64 high = _mm512_test_epi8_mask(rows, bytes(slices::row_high_bit(Box)));
    return box_output<Box>(column, low, high, _kand_mask64(low, high), m);
}

// target ^= F(x) for one group.
ICE_AVX512_GFNI inline void round(const Half& x, Half& target, const slices::RoundConstants& c,
                                  const Matrices& m) {
    const slices::avx512::BoxInputs in = slices::avx512::box_inputs(x, c);
    const __m512i placed[4] = {
        box_output_for<0>(in.column[0], in.rows[0], m),
        box_output_for<1>(in.column[1], in.rows[1], m),
        box_output_for<2>(in.column[2], in.rows[2], m),
        box_output_for<3>(in.column[3], in.rows[3], m),
    };
    slices::avx512::merge_outputs(placed, target);
}

// 64 blocks into slices, the odd ones with their nibbles swapped.
ICE_AVX512_GFNI inline void load_group(const std::uint8_t* in, Half& left, Half& right,
                                       const Matrices& m) {
    __m512i v[8];
    slices::avx512::load_bytes(in, v);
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
    slices::avx512::store_bytes(out, v);
}

// The path for slices::crypt_steps.
struct Avx512Gfni {
    static constexpr std::size_t STEP = AVX512_GFNI_BLOCKS_PER_STEP;

    struct State {
        Half left[GROUPS];
        Half right[GROUPS];
    };

    ICE_AVX512_GFNI static void load(const std::uint8_t* in, State& state) {
        const Matrices m = load_matrices();
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g], m);
        }
    }

    ICE_AVX512_GFNI static void run_rounds(State& state, const slices::RoundConstants* constants,
                                           std::int32_t count) {
        const Matrices m = load_matrices();
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i], m);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1], m);
            }
        }
    }

    ICE_AVX512_GFNI static void store(std::uint8_t* out, const State& state) {
        const Matrices m = load_matrices();
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g], m);
        }
    }
};

}  // namespace

std::size_t encrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count) {
    return slices::crypt_steps<Avx512Gfni, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx512_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count) {
    return slices::crypt_steps<Avx512Gfni, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
