// SPDX-License-Identifier: BSD-2-Clause
//
// Bulk ECB on one path. CTest runs this binary once per path with ICE_SIMD naming it; on a
// machine without that path every test here is skipped with the reason. The counts follow the
// step of the path on test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bulk_paths.hpp"
#include "ice/ice.hpp"
#include "keys.hpp"
#include "vectors.hpp"

namespace {

using ice::detail::SimdPath;
using testing_support::Bytes;
using testing_support::CipherVector;
using testing_support::key_length;
using testing_support::KeyPtr;
using testing_support::make_key;
using testing_support::random_bytes;
using testing_support::to_hex;

const char* missing_path_reason(SimdPath path) {
    switch (path) {
#if defined(ICE_X86_PATHS)
        case SimdPath::avx2:
        case SimdPath::avx2_tower:
            return "this processor lacks AVX2, or the operating system does not save the YMM "
                   "registers";
        case SimdPath::avx512:
        case SimdPath::avx512_tower:
            return "this processor lacks AVX-512 F and BW, or the operating system does not save "
                   "the ZMM and mask registers";
        case SimdPath::avx2_gfni:
            return "this processor lacks AVX2 or GFNI, or the operating system does not save the "
                   "YMM registers";
        case SimdPath::avx512_gfni:
            return "this processor lacks AVX-512 F or BW or GFNI, or the operating system "
                   "does not save the ZMM and mask registers";
#endif
        case SimdPath::neon_tower:
            return "the Advanced SIMD path exists only in 64-bit ARM builds";
        case SimdPath::wasm_tower:
            return "the WebAssembly SIMD path exists only in WebAssembly builds, whose module "
                   "tests run it";
        case SimdPath::portable:
            return "the portable loop runs everywhere";
        default:
            return "the x86 paths exist only in x86-64 builds";
    }
}

// Makes sure the tests run on the path ICE_SIMD names, or skips them when this machine lacks
// it. Without ICE_SIMD they run on the widest path the machine has.
class OnRequestedPath : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* setting = std::getenv("ICE_SIMD");
        for (const SimdPath path : ice::detail::ALL_PATHS) {
            if (setting == nullptr || std::strcmp(setting, ice::detail::path_name(path)) != 0) {
                continue;
            }
            if (!ice::detail::path_supported(path)) {
                GTEST_SKIP() << "ICE_SIMD=" << setting << ": " << missing_path_reason(path);
            }
            ASSERT_EQ(ice::detail::active_path(), path) << "ICE_SIMD=" << setting;
        }
    }
};

// Every count from 0 to three steps and a block of the path on test (at least 67), so that each
// mix of whole steps and tails on the narrower paths appears; the counts on either side of one to
// four steps of every path; and odd counts beyond.
std::vector<std::size_t> counts_to_check() {
    const std::size_t step = ice::detail::blocks_per_step(ice::detail::active_path());
    std::set<std::size_t> counts;
    for (std::size_t count = 0; count <= std::max<std::size_t>(67, 3 * step + 1); ++count) {
        counts.insert(count);
    }
    for (const SimdPath path : ice::detail::ALL_PATHS) {
        const std::size_t path_step = ice::detail::blocks_per_step(path);
        for (std::size_t steps = 1; steps <= 4; ++steps) {
            counts.insert({steps * path_step - 1, steps * path_step, steps * path_step + 1});
        }
    }
    counts.insert({5 * step + 37, 8 * step + 91, 1001, 4099});
    return {counts.begin(), counts.end()};
}

struct Placement {
    std::size_t in_offset;
    std::size_t out_offset;
};

// Aligned, and input and output each at an odd or unaligned address of its own.
constexpr Placement PLACEMENTS[] = {{0, 0}, {1, 1}, {3, 6}, {5, 2}};

class BulkMatchesSingle : public OnRequestedPath,
                          public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(BulkMatchesSingle, EveryCountPlacementAndInPlace) {
    const std::int32_t level = GetParam();
    const KeyPtr key = make_key(level, random_bytes(key_length(level)));
    ASSERT_TRUE(key);
    const std::vector<std::size_t> counts = counts_to_check();
    for (const bool decrypt : {false, true}) {
        auto* single = decrypt ? ice::decrypt_block : ice::encrypt_block;
        auto* bulk = decrypt ? ice::decrypt_blocks : ice::encrypt_blocks;
        for (const std::size_t count : counts) {
            for (const Placement placement : PLACEMENTS) {
                SCOPED_TRACE("decrypt " + std::to_string(decrypt) + " count " +
                             std::to_string(count) + " input offset " +
                             std::to_string(placement.in_offset) + " output offset " +
                             std::to_string(placement.out_offset));
                const Bytes source = random_bytes(8 * count + 16);
                const std::uint8_t* in = source.data() + placement.in_offset;
                Bytes expected(8 * count);
                for (std::size_t i = 0; i < count; ++i) {
                    single(key.get(), in + 8 * i, expected.data() + 8 * i);
                }

                Bytes out(8 * count + 16, 0x5c);
                std::uint8_t* out_start = out.data() + placement.out_offset;
                bulk(key.get(), in, out_start, count);
                ASSERT_EQ(to_hex(out_start, 8 * count), to_hex(expected));
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (i < placement.out_offset || i >= placement.out_offset + 8 * count) {
                        ASSERT_EQ(out[i], 0x5c) << "byte " << i << " outside the output";
                    }
                }

                Bytes in_place(source.begin() + static_cast<std::ptrdiff_t>(placement.in_offset),
                               source.end());
                bulk(key.get(), in_place.data(), in_place.data(), count);
                ASSERT_EQ(to_hex(in_place.data(), 8 * count), to_hex(expected));
                EXPECT_EQ(to_hex(in_place.data() + 8 * count, 16 - placement.in_offset),
                          to_hex(source.data() + placement.in_offset + 8 * count,
                                 16 - placement.in_offset));
            }
        }
    }
}

// Level 5 has 80 rounds, more than a GFNI step keeps the constants of at once (64), so its steps
// run the rounds in two parts.
INSTANTIATE_TEST_SUITE_P(Levels, BulkMatchesSingle, ::testing::Values(0, 1, 2, 3, 5));

// Long runs whose answers come from an independent model, so that a fault shared by the bulk
// paths and the single-block operations still shows.
class RunKnownAnswer : public OnRequestedPath,
                       public ::testing::WithParamInterface<CipherVector> {};

// ECB takes every block on its own, so a run repeated is a known answer too: repeated past three
// steps of the path on test, a run also meets that path's whole steps, at every level.
Bytes repeated(const Bytes& run, std::size_t times) {
    Bytes result;
    result.reserve(run.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        result.insert(result.end(), run.begin(), run.end());
    }
    return result;
}

TEST_P(RunKnownAnswer, BothWaysInPlaceAndAtOddAddresses) {
    const CipherVector& v = GetParam();
    ASSERT_EQ(v.key.size(), key_length(v.level));
    ASSERT_EQ(v.plaintext.size(), v.ciphertext.size());
    ASSERT_EQ(v.plaintext.size() % 8, 0U);
    ASSERT_FALSE(v.plaintext.empty());
    const KeyPtr key = make_key(v.level, v.key);
    ASSERT_TRUE(key);

    const std::size_t step = ice::detail::blocks_per_step(ice::detail::active_path());
    const std::size_t run_blocks = v.plaintext.size() / 8;
    for (const std::size_t times : {std::size_t{1}, (3 * step + 1) / run_blocks + 1}) {
        const std::size_t count = run_blocks * times;
        const Bytes plaintext = repeated(v.plaintext, times);
        const Bytes ciphertext = repeated(v.ciphertext, times);
        for (const bool decrypt : {false, true}) {
            SCOPED_TRACE(std::string(decrypt ? "decrypt " : "encrypt ") + std::to_string(count) +
                         " blocks");
            auto* bulk = decrypt ? ice::decrypt_blocks : ice::encrypt_blocks;
            const Bytes& from = decrypt ? ciphertext : plaintext;
            const Bytes& to = decrypt ? plaintext : ciphertext;

            Bytes out(from.size());
            bulk(key.get(), from.data(), out.data(), count);
            EXPECT_EQ(to_hex(out), to_hex(to));

            Bytes in_place = from;
            bulk(key.get(), in_place.data(), in_place.data(), count);
            EXPECT_EQ(to_hex(in_place), to_hex(to));

            Bytes odd(from.size() + 8);
            std::copy(from.begin(), from.end(), odd.begin() + 1);
            bulk(key.get(), odd.data() + 1, odd.data() + 1, count);
            EXPECT_EQ(to_hex(odd.data() + 1, from.size()), to_hex(to));

            Bytes odd_in(from.size() + 8);
            Bytes odd_out(from.size() + 8);
            std::copy(from.begin(), from.end(), odd_in.begin() + 3);
            bulk(key.get(), odd_in.data() + 3, odd_out.data() + 5, count);
            EXPECT_EQ(to_hex(odd_out.data() + 5, from.size()), to_hex(to));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunKnownAnswer,
                         ::testing::ValuesIn(testing_support::read_cipher_vectors(ICE_TESTDATA_DIR
                                                                                  "/runs.txt")));

}  // namespace
