// SPDX-License-Identifier: BSD-2-Clause
//
// What the byte-sliced AVX2 paths (GFNI and tower) share: moving 32 blocks between memory and
// slices, the salt and subkey of a round, and merging the four boxes' outputs into the state.
// Only AVX2 instructions, so that a path with more features inlines them.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "byte_slices.hpp"

namespace ice::detail::slices::avx2 {

#define ICE_SLICES_AVX2 __attribute__((target("avx2")))

// Blocks in one group: one block per byte of a register.
constexpr std::size_t BLOCKS_PER_GROUP = 32;

// One half (left or right) of a group's 32 blocks: slice j holds byte j of every block's half in
// the layout of byte_slices.hpp, the blocks in the same order in every slice.
struct Half {
    __m256i slice[4];
};

ICE_SLICES_AVX2 inline __m256i bytes(std::uint32_t byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
}

ICE_SLICES_AVX2 inline __m256i words(std::uint32_t word) {
    return _mm256_set1_epi32(static_cast<int>(word));
}

// A register whose bit 7 in each byte is the bit `bit` of the same byte of v, for vpblendvb.
template <std::uint32_t Bit>
ICE_SLICES_AVX2 inline __m256i to_top_bit(__m256i v) {
    constexpr int shift = 7 - std::countr_zero(Bit);
    if constexpr (shift == 0) {
        return v;
    } else {
        // Within each 16-bit word, bit 7 of the low byte comes from the low byte and bit 15 from
        // the high byte: no bit crosses into the byte that is read.
        return _mm256_slli_epi16(v, shift);
    }
}

// The columns and the row bits of the four boxes (indexed by box) for one round, the salt's
// exchanges and the subkey applied.
struct BoxInputs {
    __m256i column[4];
    __m256i rows[4];  // a box's index bits 0 and 9 at row_low_bit and row_high_bit
};

ICE_SLICES_AVX2 inline BoxInputs box_inputs(const Half& x, const RoundConstants& c) {
    // Slices 0 and 2 hold the columns of pair 0 (boxes 3 and 1) and the row bits of pair 1
    // (boxes 2 and 0); slices 1 and 3 the other way round. Each pair exchanges the bits its
    // salt selects.
    const __m256i differ02 = _mm256_xor_si256(x.slice[0], x.slice[2]);
    const __m256i differ13 = _mm256_xor_si256(x.slice[1], x.slice[3]);
    const __m256i swap0 = _mm256_and_si256(differ02, words(c.column_salt[0]));
    const __m256i swap1 = _mm256_and_si256(differ13, words(c.column_salt[1]));
    // Unexchanged, a box takes index bit 0 from the slice below its column and bit 9 from the
    // slice above.
    const __m256i row_swap0 = _mm256_and_si256(differ13, words(c.row_select[0]));
    const __m256i row_swap1 = _mm256_and_si256(differ02, words(c.row_select[1]));
    BoxInputs inputs;
    inputs.column[3] =
        _mm256_xor_si256(x.slice[0], _mm256_xor_si256(swap0, words(c.column_key[3])));
    inputs.column[1] =
        _mm256_xor_si256(x.slice[2], _mm256_xor_si256(swap0, words(c.column_key[1])));
    inputs.column[2] =
        _mm256_xor_si256(x.slice[1], _mm256_xor_si256(swap1, words(c.column_key[2])));
    inputs.column[0] =
        _mm256_xor_si256(x.slice[3], _mm256_xor_si256(swap1, words(c.column_key[0])));
    inputs.rows[3] = _mm256_xor_si256(x.slice[3], _mm256_xor_si256(row_swap0, words(c.row_key[3])));
    inputs.rows[1] = _mm256_xor_si256(x.slice[1], _mm256_xor_si256(row_swap0, words(c.row_key[1])));
    inputs.rows[2] = _mm256_xor_si256(x.slice[0], _mm256_xor_si256(row_swap1, words(c.row_key[2])));
    inputs.rows[0] = _mm256_xor_si256(x.slice[2], _mm256_xor_si256(row_swap1, words(c.row_key[0])));
    return inputs;
}

// target ^= the round's output: each slice takes its bits from the four boxes' placed bytes,
// under mask(slice, box), OUTPUT_MASK[slice][box] in every byte.
template <typename MaskOf>
ICE_SLICES_AVX2 inline void merge_outputs(const __m256i (&placed)[4], Half& target,
                                          const MaskOf& mask) {
    for (std::size_t slice = 0; slice < 4; ++slice) {
        const __m256i boxes01 = _mm256_or_si256(_mm256_and_si256(placed[0], mask(slice, 0)),
                                                _mm256_and_si256(placed[1], mask(slice, 1)));
        const __m256i boxes23 = _mm256_or_si256(_mm256_and_si256(placed[2], mask(slice, 2)),
                                                _mm256_and_si256(placed[3], mask(slice, 3)));
        target.slice[slice] =
            _mm256_xor_si256(target.slice[slice], _mm256_or_si256(boxes01, boxes23));
    }
}

// The masks built from immediates.
struct OutputMaskFromBytes {
    ICE_SLICES_AVX2 __m256i operator()(std::size_t slice, std::size_t box) const {
        return bytes(OUTPUT_MASK[slice][box]);
    }
};

ICE_SLICES_AVX2 inline void merge_outputs(const __m256i (&placed)[4], Half& target) {
    merge_outputs(placed, target, OutputMaskFromBytes{});
}

// --- Between memory and slices -----------------------------------------------------------------

ICE_SLICES_AVX2 inline __m256i byte_swap_words(__m256i v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
}

// Within each 128-bit lane (two blocks), 16-bit word p holds byte p of both blocks; and back.
ICE_SLICES_AVX2 inline __m256i group_by_position(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(v, order);
}

ICE_SLICES_AVX2 inline __m256i ungroup(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm256_shuffle_epi8(v, order);
}

// Transposes the 8x8 16-bit words of each 128-bit lane across eight registers; its own inverse.
ICE_SLICES_AVX2 inline void transpose_words(__m256i (&v)[8]) {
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

ICE_SLICES_AVX2 inline __m256i rotate_right_one(__m256i v) {
    return _mm256_or_si256(_mm256_srli_epi32(v, 1), _mm256_slli_epi32(v, 31));
}

ICE_SLICES_AVX2 inline __m256i rotate_left_one(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, 1), _mm256_srli_epi32(v, 31));
}

// 32 blocks into bytes: each half read big-endian and rotated right by one bit, then byte j of
// every block's left half gathered into v[j] and of its right half into v[4 + j]. The odd slices'
// nibbles are not yet swapped: each path does that with its own instructions.
ICE_SLICES_AVX2 inline void load_bytes(const std::uint8_t* in, __m256i (&v)[8]) {
    for (std::size_t r = 0; r < 8; ++r) {
        const __m256i halves =
            byte_swap_words(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * r)));
        v[r] = group_by_position(rotate_right_one(halves));
    }
    transpose_words(v);
}

// The inverse of load_bytes: v[j] holds byte j of the half that leaves first in every block.
ICE_SLICES_AVX2 inline void store_bytes(std::uint8_t* out, __m256i (&v)[8]) {
    transpose_words(v);
    for (std::size_t r = 0; r < 8; ++r) {
        const __m256i halves = rotate_left_one(ungroup(v[r]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * r), byte_swap_words(halves));
    }
}

}  // namespace ice::detail::slices::avx2
