// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx2_gfni.hpp"

#include <immintrin.h>

#include "gfni_route.hpp"
#include "rounds.hpp"
#include "slices_avx2.hpp"

namespace ice::detail {
namespace {

// Functions marked with this are compiled for AVX2 and GFNI whatever the build's baseline, so they
// may run only after the processor has been found to have both, as the header requires.
#define ICE_AVX2_GFNI __attribute__((target("avx2,gfni")))

using gfni::ROUTE;
using slices::avx2::BLOCKS_PER_GROUP;
using slices::avx2::Half;

// Each group gets its own pair of Half registers in State. The static_assert rejects a step that
// is not a whole number of groups.
constexpr std::size_t GROUPS = AVX2_GFNI_BLOCKS_PER_STEP / BLOCKS_PER_GROUP;
static_assert(GROUPS * BLOCKS_PER_GROUP == AVX2_GFNI_BLOCKS_PER_STEP);

// The VEX forms of the GFNI instructions have no broadcast operand, so the matrices may come
// straight from memory.
ICE_AVX2_GFNI inline __m256i matrix(gfni::BitMatrix bits) {
    // gf2p8affine applies each 64-bit lane's matrix to the eight bytes of that lane, so the matrix
    // is repeated in all four lanes.
    return _mm256_set1_epi64x(static_cast<long long>(bits));
}

// The S-box lookups of one box for 32 blocks; see the AVX-512 GFNI path. `rows` holds the
// box's index bits 0 and 9 at row_low_bit and row_high_bit.
template <std::uint32_t Box>
ICE_AVX2_GFNI inline __m256i box_output(__m256i column, __m256i rows) {
    // route is constexpr because the affine instructions take their added constant as an
    // immediate, which must be known at compile time.
    constexpr const gfni::BoxRoute& route = ROUTE.box[Box];
    // Named constants, since GCC without optimisation takes the immediates only as such.
    constexpr int constant0 = route.in_constant[0];
    constexpr int constant1 = route.in_constant[1];
    constexpr int constant2 = route.in_constant[2];
    constexpr int constant3 = route.in_constant[3];
    // low, high and both mark bytes through bit 7, which is the only bit vpblendvb reads from its
    // mask.
    const __m256i low = slices::avx2::to_top_bit<slices::row_low_bit(Box)>(rows);
    const __m256i high = slices::avx2::to_top_bit<slices::row_high_bit(Box)>(rows);
    const __m256i both = _mm256_and_si256(low, high);

    // Every byte gets row 0's map, which is then overwritten by row 1 where low is set, row 2
    // where high is set and row 3 where both are set. Both must come last: a byte whose index bits
    // are 1 and 1 passes through the low and high blends first and ends with in[3]. All four maps
    // run for every byte, whatever its row.
    __m256i eighth = _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[0]), constant0);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[1]), constant1), low);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[2]), constant2), high);
    eighth = _mm256_blendv_epi8(
        eighth, _mm256_gf2p8affine_epi64_epi8(column, matrix(route.in[3]), constant3), both);
    // affineinv inverts each byte in GF(2^8), with zero kept as zero, then applies the
    // thirty_second_power matrix. The product with eighth on the next line is the value the out
    // maps place.
    const __m256i inverse_root =
        _mm256_gf2p8affineinv_epi64_epi8(eighth, matrix(ROUTE.thirty_second_power), 0);
    const __m256i seventh = _mm256_gf2p8mul_epi8(eighth, inverse_root);
    // The output map is chosen by row in the same order as the input map.
    __m256i placed = _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[0]), 0);
    placed = _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[1]), 0), low);
    placed = _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[2]), 0), high);
    return _mm256_blendv_epi8(
        placed, _mm256_gf2p8affine_epi64_epi8(seventh, matrix(route.out[3]), 0), both);
}

// target ^= F(x) for one group.
ICE_AVX2_GFNI inline void round(const Half& x, Half& target, const slices::RoundConstants& c) {
    // Each box sees only its own column and row register. merge_outputs combines the four placed
    // results into target.
    const slices::avx2::BoxInputs in = slices::avx2::box_inputs(x, c);
    const __m256i placed[4] = {
        box_output<0>(in.column[0], in.rows[0]),
        box_output<1>(in.column[1], in.rows[1]),
        box_output<2>(in.column[2], in.rows[2]),
        box_output<3>(in.column[3], in.rows[3]),
    };
    slices::avx2::merge_outputs(placed, target);
}

// 32 blocks into slices, the odd ones with their nibbles swapped.
ICE_AVX2_GFNI inline void load_group(const std::uint8_t* in, Half& left, Half& right) {
    // The first four registers become the left slices and the last four the right.
    __m256i v[8];
    slices::avx2::load_bytes(in, v);
    const __m256i odd_slice = matrix(gfni::slice_matrix(1));
    for (std::size_t slice = 0; slice < 4; ++slice) {
        left.slice[slice] = v[slice];
        right.slice[slice] = v[4 + slice];
        // Only slices 1 and 3 are nibble-swapped. store_group applies the same matrix, and
        // swapping nibbles twice gives back the byte.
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
        // Right feeds the first four registers and left the last four, the reverse of load_group.
        v[slice] = right.slice[slice];
        v[4 + slice] = left.slice[slice];
        if ((slice & 1U) != 0) {
            v[slice] = _mm256_gf2p8affine_epi64_epi8(v[slice], odd_slice, 0);
            v[4 + slice] = _mm256_gf2p8affine_epi64_epi8(v[4 + slice], odd_slice, 0);
        }
    }
    slices::avx2::store_bytes(out, v);
}

// The path for slices::crypt_steps.
struct Avx2Gfni {
    static constexpr std::size_t STEP = AVX2_GFNI_BLOCKS_PER_STEP;

    struct State {
        Half left[GROUPS];
        Half right[GROUPS];
    };

    ICE_AVX2_GFNI static void load(const std::uint8_t* in, State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            load_group(in + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }

    ICE_AVX2_GFNI static void run_rounds(State& state, const slices::RoundConstants* constants,
                                         std::int32_t count) {
        // Two rounds are done per pass: left from right with constants[i], then right from left
        // with constants[i + 1]. With count 16 the loop runs i = 0, 2, …, 14. A final odd round is
        // not run, because i + 1 < count fails. Every group finishes one round before any group
        // starts the next, so the groups' chains are independent.
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.right[g], state.left[g], constants[i]);
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                round(state.left[g], state.right[g], constants[i + 1]);
            }
        }
    }

    ICE_AVX2_GFNI static void store(std::uint8_t* out, const State& state) {
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_group(out + 8 * BLOCKS_PER_GROUP * g, state.left[g], state.right[g]);
        }
    }
};

}  // namespace

std::size_t encrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count) {
    // The return value is the number of blocks done, a multiple of the step. The caller processes
    // any blocks left over.
    return slices::crypt_steps<Avx2Gfni, Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx2_gfni(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t count) {
    return slices::crypt_steps<Avx2Gfni, Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
