// SPDX-License-Identifier: BSD-2-Clause
//
// What the byte-sliced AVX-512 paths (GFNI and tower) share: moving 64 blocks between memory and
// slices, the salt and subkey of a round, and merging the four boxes' outputs into the state.
// Only AVX-512 F and BW instructions, so that a path with more features inlines them.
#pragma once

// GCC 12 mistakes the intrinsics' deliberately undefined pass-through operands for
// uninitialised reads.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "byte_slices.hpp"

namespace ice::detail::slices::avx512 {

#define ICE_SLICES_AVX512 __attribute__((target("avx512f,avx512bw")))

// Blocks in one group: one block per byte of a register.
constexpr std::size_t BLOCKS_PER_GROUP = 64;

// One half (left or right) of a group's 64 blocks: slice j holds byte j of every block's half in
// the layout of byte_slices.hpp, the blocks in the same order in every slice.
struct Half {
    __m512i slice[4];
};

ICE_SLICES_AVX512 inline __m512i bytes(std::uint32_t byte) {
    return _mm512_set1_epi8(static_cast<char>(byte));
}

ICE_SLICES_AVX512 inline __m512i words(std::uint32_t word) {
    return _mm512_set1_epi32(static_cast<int>(word));
}

// vpternlogd truth table, operands A, B, C: A ^ (B & C).
constexpr int A_XOR_B_AND_C = 0x78;

// Own bits ^ subkey, with the bits `salt` selects exchanged for the partner's: own ^ partner is
// `differ`.
ICE_SLICES_AVX512 inline __m512i exchanged(__m512i own, std::uint32_t key, __m512i differ,
                                           std::uint32_t salt) {
    return _mm512_ternarylogic_epi32(_mm512_xor_si512(own, words(key)), differ, words(salt),
                                     A_XOR_B_AND_C);
}

// The columns and the row bits of the four boxes (indexed by box) for one round, the salt's
// exchanges and the subkey applied.
struct BoxInputs {
    __m512i column[4];
    __m512i rows[4];  // a box's index bits 0 and 9 at row_low_bit and row_high_bit
};

// Written so that each vpternlogd overwrites a value that is dead afterwards, which spares the
// register copies a destructive instruction otherwise needs.
ICE_SLICES_AVX512 inline BoxInputs box_inputs(const Half& x, const RoundConstants& c) {
    // Slices 0 and 2 hold the columns of pair 0 (boxes 3 and 1) and the row bits of pair 1
    // (boxes 2 and 0); slices 1 and 3 the other way round. A pair exchanges the bits its salt
    // selects.
    const __m512i differ02 = _mm512_xor_si512(x.slice[0], x.slice[2]);
    const __m512i differ13 = _mm512_xor_si512(x.slice[1], x.slice[3]);
    BoxInputs inputs;
    inputs.column[3] = exchanged(x.slice[0], c.column_key[3], differ02, c.column_salt[0]);
    inputs.column[1] = exchanged(x.slice[2], c.column_key[1], differ02, c.column_salt[0]);
    inputs.column[2] = exchanged(x.slice[1], c.column_key[2], differ13, c.column_salt[1]);
    inputs.column[0] = exchanged(x.slice[3], c.column_key[0], differ13, c.column_salt[1]);
    // Unexchanged, a box takes index bit 0 from the slice below its column, bit 9 from the one
    // above.
    inputs.rows[3] = exchanged(x.slice[3], c.row_key[3], differ13, c.row_select[0]);
    inputs.rows[1] = exchanged(x.slice[1], c.row_key[1], differ13, c.row_select[0]);
    inputs.rows[2] = exchanged(x.slice[0], c.row_key[2], differ02, c.row_select[1]);
    inputs.rows[0] = exchanged(x.slice[2], c.row_key[0], differ02, c.row_select[1]);
    return inputs;
}

// target ^= the round's output: each slice takes its bits from the four boxes' placed bytes.
ICE_SLICES_AVX512 inline void merge_outputs(const __m512i (&placed)[4], Half& target) {
    for (std::size_t slice = 0; slice < 4; ++slice) {
        __m512i merged = target.slice[slice];
        for (std::size_t box = 0; box < 4; ++box) {
            merged = _mm512_ternarylogic_epi32(merged, placed[box], bytes(OUTPUT_MASK[slice][box]),
                                               A_XOR_B_AND_C);
        }
        target.slice[slice] = merged;
    }
}

// --- Between memory and slices -----------------------------------------------------------------

ICE_SLICES_AVX512 inline __m512i byte_swap_words(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(v, order);
}

// Within each 128-bit lane (two blocks), 16-bit word p holds byte p of both blocks; and back.
ICE_SLICES_AVX512 inline __m512i group_by_position(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0f070e06, 0x0d050c04, 0x0b030a02, 0x09010800);
    return _mm512_shuffle_epi8(v, order);
}

ICE_SLICES_AVX512 inline __m512i ungroup(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0f0d0b09, 0x07050301, 0x0e0c0a08, 0x06040200);
    return _mm512_shuffle_epi8(v, order);
}

// Transposes the 8x8 16-bit words of each 128-bit lane across eight registers; its own inverse.
// Only shuffles within lanes, which cost less than shuffles across them.
ICE_SLICES_AVX512 inline void transpose_words(__m512i (&v)[8]) {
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

// 64 blocks into bytes: each half read big-endian and rotated right by one bit, then byte j of
// every block's left half gathered into v[j] and of its right half into v[4 + j]. The odd slices'
// nibbles are not yet swapped: each path does that with its own instructions.
ICE_SLICES_AVX512 inline void load_bytes(const std::uint8_t* in, __m512i (&v)[8]) {
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = byte_swap_words(_mm512_loadu_si512(in + 64 * r));
        v[r] = group_by_position(_mm512_ror_epi32(halves, 1));
    }
    transpose_words(v);
}

// The inverse of load_bytes: v[j] holds byte j of the half that leaves first in every block.
ICE_SLICES_AVX512 inline void store_bytes(std::uint8_t* out, __m512i (&v)[8]) {
    transpose_words(v);
    for (std::size_t r = 0; r < 8; ++r) {
        const __m512i halves = _mm512_rol_epi32(ungroup(v[r]), 1);
        _mm512_storeu_si512(out + 64 * r, byte_swap_words(halves));
    }
}

}  // namespace ice::detail::slices::avx512
