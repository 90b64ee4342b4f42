// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_avx2.hpp"

#include <immintrin.h>

#include "rounds.hpp"
#include "sboxes.hpp"

namespace ice::detail {
namespace {

// Compiles each marked function for AVX2 whatever flags the rest of the build uses, so these
// functions may only run on a processor that has AVX2.
#define ICE_AVX2 __attribute__((target("avx2")))

// Reverses the bytes of every 32-bit word, with the same pattern in both 128-bit lanes, so that
// each word holds its four block bytes read most significant first, and a second swap restores the
// byte order before a store.
ICE_AVX2 inline __m256i byte_swap_words(__m256i v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
}

// One round function for eight 32-bit halves at once, each in its own lane; every lane uses the
// same subkey.
ICE_AVX2 inline __m256i round_function8(__m256i x, const IceSubkey& subkey) {
    const __m256i low10 = _mm256_set1_epi32(0x3ff);
    const __m256i high10 = _mm256_set1_epi32(0xffc00);
    const __m256i rotated = _mm256_or_si256(_mm256_srli_epi32(x, 14), _mm256_slli_epi32(x, 18));
    __m256i a = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 16), low10),
                                _mm256_and_si256(rotated, high10));
    __m256i b = _mm256_or_si256(_mm256_and_si256(x, low10),
                                _mm256_and_si256(_mm256_slli_epi32(x, 2), high10));
    // Exchanges between a and b the bits that the salt selects: where salt has a 1 and a and b
    // differ, swap has a 1, and XORing it into both flips each. For example, a bit of 1 in a and 0
    // in b becomes 0 in a and 1 in b.
    const __m256i swap =
        _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi32(static_cast<int>(subkey.salt)));
    a = _mm256_xor_si256(a,
                         _mm256_xor_si256(swap, _mm256_set1_epi32(static_cast<int>(subkey.xor_a))));
    b = _mm256_xor_si256(b,
                         _mm256_xor_si256(swap, _mm256_set1_epi32(static_cast<int>(subkey.xor_b))));
    // The four S-boxes are read as consecutive runs of 1024 ints; every index is masked to 10
    // bits, so each gather stays inside its own box. These loads depend on the data, which makes
    // this a table path.
    const auto* boxes = reinterpret_cast<const int*>(sbox_table.box);
    const __m256i s0 =
        _mm256_i32gather_epi32(boxes, _mm256_and_si256(_mm256_srli_epi32(a, 10), low10), 4);
    const __m256i s1 = _mm256_i32gather_epi32(boxes + 1024, _mm256_and_si256(a, low10), 4);
    const __m256i s2 =
        _mm256_i32gather_epi32(boxes + 2048, _mm256_and_si256(_mm256_srli_epi32(b, 10), low10), 4);
    const __m256i s3 = _mm256_i32gather_epi32(boxes + 3072, _mm256_and_si256(b, low10), 4);
    return _mm256_or_si256(_mm256_or_si256(s0, s1), _mm256_or_si256(s2, s3));
}

// GROUPS registers of eight blocks each per step, their rounds interleaved so that the latency
// of one group's gathers is hidden behind the others'. Within a group the left halves sit in one
// register and the right halves in another, both in the lane order 0 1 4 5 | 2 3 6 7, which
// keeps every shuffle inside its 128-bit lane.
constexpr std::size_t GROUPS = AVX2_BLOCKS_PER_STEP / 8;
// Every step must split exactly into groups of eight blocks; otherwise some blocks of a step would
// never be loaded or stored.
static_assert(GROUPS * 8 == AVX2_BLOCKS_PER_STEP);

template <Direction direction>
ICE_AVX2 std::size_t crypt_groups(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t count) {
    constexpr bool forward = direction == Direction::encrypt;
    const std::int32_t rounds = key->rounds;
    std::size_t done = 0;
    // Only whole steps are processed. A count below one step returns 0 and writes nothing, and the
    // blocks past the last whole step are left for the caller.
    for (; done + AVX2_BLOCKS_PER_STEP <= count; done += AVX2_BLOCKS_PER_STEP) {
        __m256i left[GROUPS];
        __m256i right[GROUPS];
        for (std::size_t g = 0; g < GROUPS; ++g) {
            const std::uint8_t* group_in = in + 8 * (done + 8 * g);
            // Blocks 0-3 and 4-7, each as words L R after the byte swap.
            const __m256 v0 = _mm256_castsi256_ps(
                byte_swap_words(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(group_in))));
            const __m256 v1 = _mm256_castsi256_ps(byte_swap_words(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group_in + 32))));
            left[g] = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
            right[g] = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        // Two rounds per pass, the left half then the right. The round counts 8 and 16n are even,
        // so every round is covered.
        for (std::int32_t round = 0; round + 1 < rounds; round += 2) {
            // Decryption takes the subkeys in reverse. With 8 rounds, the passes use subkeys (7,
            // 6), then (5, 4), (3, 2) and (1, 0).
            const IceSubkey& left_subkey = key->schedule[forward ? round : rounds - 1 - round];
            const IceSubkey& right_subkey = key->schedule[forward ? round + 1 : rounds - 2 - round];
            for (std::size_t g = 0; g < GROUPS; ++g) {
                left[g] = _mm256_xor_si256(left[g], round_function8(right[g], left_subkey));
            }
            for (std::size_t g = 0; g < GROUPS; ++g) {
                right[g] = _mm256_xor_si256(right[g], round_function8(left[g], right_subkey));
            }
        }
        // The halves leave exchanged: each block is written as R L. Interleaving words of the
        // lane order 0 1 4 5 | 2 3 6 7 gives blocks 0-3, then 4-7.
        for (std::size_t g = 0; g < GROUPS; ++g) {
            // Every input word of the step has been loaded before the first store, which is why in
            // and out may be the same bytes.
            std::uint8_t* group_out = out + 8 * (done + 8 * g);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(group_out),
                                byte_swap_words(_mm256_unpacklo_epi32(right[g], left[g])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(group_out + 32),
                                byte_swap_words(_mm256_unpackhi_epi32(right[g], left[g])));
        }
    }
    return done;
}

}  // namespace

// Returns how many blocks were done, always a whole number of steps.
std::size_t encrypt_blocks_avx2(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t count) {
    return crypt_groups<Direction::encrypt>(key, in, out, count);
}

std::size_t decrypt_blocks_avx2(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t count) {
    return crypt_groups<Direction::decrypt>(key, in, out, count);
}

}  // namespace ice::detail
