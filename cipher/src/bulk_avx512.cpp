// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx512.hpp"

// GCC 12 mistakes the intrinsics' deliberately undefined pass-through operands for
// uninitialised reads.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "rounds.hpp"
#include "sboxes.hpp"

namespace ice::detail {
namespace {

// BW is needed for the byte shuffle in byte_swap_words.
#define ICE_AVX512 __attribute__((target("avx512f,avx512bw")))

// Each 32-bit lane's bytes are reversed: the lowest control dword 0x00010203 sends byte 3 to
// position 0, and so on. The block's words are therefore read big-endian.
ICE_AVX512 inline __m512i byte_swap_words(__m512i v) {
    const __m512i order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(v, order);
}

// a gets x bits 16–25 in its low ten bits and bits 24–31, 0 and 1 in bits 10–19. b gets bits 0–9
// and bits 8–17.
ICE_AVX512 inline __m512i round_function16(__m512i x, const IceSubkey& subkey) {
    const __m512i low10 = _mm512_set1_epi32(0x3ff);
    const __m512i high10 = _mm512_set1_epi32(0xffc00);
    __m512i a = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(x, 16), low10),
                                _mm512_and_si512(_mm512_ror_epi32(x, 14), high10));
    __m512i b = _mm512_or_si512(_mm512_and_si512(x, low10),
                                _mm512_and_si512(_mm512_slli_epi32(x, 2), high10));
    // Where a salt bit is set, (a ^ b) & salt xored into both exchanges that bit between a and b.
    // The subkey's xor values are added in the same step.
    const __m512i swap =
        _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi32(static_cast<int>(subkey.salt)));
    a = _mm512_xor_si512(a,
                         _mm512_xor_si512(swap, _mm512_set1_epi32(static_cast<int>(subkey.xor_a))));
    b = _mm512_xor_si512(b,
                         _mm512_xor_si512(swap, _mm512_set1_epi32(static_cast<int>(subkey.xor_b))));
    // sbox_table.box is read as four tables of 1024 ints. a's upper and lower ten bits index the
    // first two and b's the last two. Scale 4 is the byte size of an entry.
    const auto* boxes = reinterpret_cast<const int*>(sbox_table.box);
    const __m512i s0 =
        _mm512_i32gather_epi32(_mm512_and_si512(_mm512_srli_epi32(a, 10), low10), boxes, 4);
    const __m512i s1 = _mm512_i32gather_epi32(_mm512_and_si512(a, low10), boxes + 1024, 4);
    const __m512i s2 =
        _mm512_i32gather_epi32(_mm512_and_si512(_mm512_srli_epi32(b, 10), low10), boxes + 2048, 4);
    const __m512i s3 = _mm512_i32gather_epi32(_mm512_and_si512(b, low10), boxes + 3072, 4);
    return _mm512_or_si512(_mm512_or_si512(s0, s1), _mm512_or_si512(s2, s3));
}

// GROUPS registers of sixteen blocks each per step, their rounds interleaved so that the
// latency of one group's gathers is hidden behind the others'. In each group the left halves of
// all sixteen blocks sit in one register, the right halves in another.
constexpr std::size_t GROUPS = AVX512_BLOCKS_PER_STEP / 16;
static_assert(GROUPS * 16 == AVX512_BLOCKS_PER_STEP);

template <Direction direction>
ICE_AVX512 std::size_t crypt_groups(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t count) {
    // After the byte swap each block is two dwords, left at the even index and right at the odd.
    // Indices 16–31 select from v1, so block 9's left word is index 18, dword 2 of v1.
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // Indices 0–15 select from right[g] and 16–31 from left[g]. Each block is therefore stored
    // right word first, with its halves exchanged.
    const __m512i first_pairs =
        _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second_pairs =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    constexpr bool forward = direction == Direction::encrypt;
    const std::int32_t rounds = key->rounds;
    std::size_t done = 0;
    // Fewer than 32 remaining blocks end the loop, so a count below 32 returns 0.
    for (; done + AVX512_BLOCKS_PER_STEP <= count; done += AVX512_BLOCKS_PER_STEP) {
        __m512i left[GROUPS];
        __m512i right[GROUPS];
        for (std::size_t g = 0; g < GROUPS; ++g) {
            const std::uint8_t* group_in = in + 8 * (done + 16 * g);
            const __m512i v0 = byte_swap_words(_mm512_loadu_si512(group_in));
            const __m512i v1 = byte_swap_words(_mm512_loadu_si512(group_in + 64));
            left[g] = _mm512_permutex2var_epi32(v0, even, v1);
            right[g] = _mm512_permutex2var_epi32(v0, odd, v1);
        }
        // Decryption walks the schedule backwards: with 16 rounds, the first pass uses subkeys 15
        // and 14, where encryption uses 0 and 1.
        for (std::int32_t round = 0; round + 1 < rounds; round += 2) {
            const IceSubkey& left_subkey = key->schedule[forward ? round : rounds - 1 - round];
            const IceSubkey& right_subkey = key->schedule[forward ? round + 1 : rounds - 2 - round];
            // All groups update left before any updates right, so one group's gathers overlap
            // another's.
            for (std::size_t g = 0; g < GROUPS; ++g) {
                left[g] = _mm512_xor_si512(left[g], round_function16(right[g], left_subkey));
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                right[g] = _mm512_xor_si512(right[g], round_function16(left[g], right_subkey));
            }
        }
        for (std::size_t g = 0; g < GROUPS; ++g) {
            std::uint8_t* group_out = out + 8 * (done + 16 * g);
            _mm512_storeu_si512(group_out, byte_swap_words(_mm512_permutex2var_epi32(
                                               right[g], first_pairs, left[g])));
            _mm512_storeu_si512(group_out + 64, byte_swap_words(_mm512_permutex2var_epi32(
                                                    right[g], second_pairs, left[g])));
        }
    }
    return done;
}

}  // namespace

std::size_t encrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count) {
    return crypt_groups<Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx512(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count) {
    return crypt_groups<Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
