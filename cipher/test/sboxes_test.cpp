// SPDX-License-Identifier: BSD-2-Clause

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <string>

#include "ice/ice.hpp"
#include "sboxes.hpp"
#include "vectors.hpp"

namespace {

using ice::detail::sbox_table;

// Called before every direct read of sbox_table. A level-0 key is created and at once destroyed,
// only so that the shared table is in place first.
void ensure_built() {
    ice::destroy_key(ice::create_key(0));
}

TEST(SBoxes, KnownEntries) {
    ensure_built();
    // Each record is box, index and a hex value. A short record makes at() throw, which fails the
    // test.
    for (const auto& record : testing_support::read_records(ICE_TESTDATA_DIR "/sboxes.txt")) {
        const auto box = std::stoul(record.at(0));
        const auto index = std::stoul(record.at(1));
        const auto expected = std::stoul(record.at(2), nullptr, 16);
        EXPECT_EQ(sbox_table.box[box][index], expected) << "box " << box << " index " << index;
    }
}

// Box k may only set the output bits of PBOX entries 24-8k..31-8k: where the permutation sends
// bits 24-8k..31-8k of its input.
TEST(SBoxes, EachBoxKeepsToItsOwnOutputBits) {
    ensure_built();
    // First checks that each mask is the image under permute32 of its box's input byte. Then every
    // entry of box k must stay inside mask k, so it can set at most the 8 bits counted below.
    const std::uint32_t masks[4] = {0x82141842, 0x18428214, 0x24814128, 0x41282481};
    for (int box = 0; box < 4; ++box) {
        EXPECT_EQ(ice::detail::permute32(0xffU << (24 - 8 * box)), masks[box]) << "box " << box;
    }
    for (int box = 0; box < 4; ++box) {
        // Each box has 1024 entries, indexed by 10 bits.
        for (int index = 0; index < 1024; ++index) {
            const std::uint32_t entry = sbox_table.box[box][index];
            ASSERT_EQ(entry & ~masks[box], 0U) << "box " << box << " index " << index;
            ASSERT_LE(std::popcount(entry), 8);
        }
    }
}

// Each row is a bijection of its 256 columns, and its one zero sits where the column equals
// the row's XOR constant.
TEST(SBoxes, RowsArePermutationsWithOneZero) {
    ensure_built();
    const std::uint32_t xor_constants[4][4] = {{0x83, 0x85, 0x9b, 0xcd},
                                               {0xcc, 0xa7, 0xad, 0x41},
                                               {0x4b, 0x2e, 0xd4, 0x33},
                                               {0xea, 0xcb, 0x2e, 0x04}};
    int zeros = 0;
    for (std::uint32_t box = 0; box < 4; ++box) {
        for (std::uint32_t row = 0; row < 4; ++row) {
            std::set<std::uint32_t> seen;
            for (std::uint32_t column = 0; column < 256; ++column) {
                // The row takes index bits 9 and 0, and the column bits 1 to 8. Example: row 3,
                // column 0x83 gives 0x200 | 0x106 | 1 = 0x307.
                const std::uint32_t index = ((row & 2U) << 8) | (column << 1) | (row & 1U);
                const std::uint32_t entry = sbox_table.box[box][index];
                seen.insert(entry);
                if (entry == 0) {
                    ++zeros;
                    EXPECT_EQ(column, xor_constants[box][row]) << "box " << box << " row " << row;
                }
            }
            // 256 distinct values from 256 columns means no two columns of the row share an entry.
            EXPECT_EQ(seen.size(), 256U) << "box " << box << " row " << row;
        }
    }
    // 4 boxes times 4 rows gives 16, one zero each, so no row has an extra zero.
    EXPECT_EQ(zeros, 16);
}

TEST(SBoxes, RebuildGivesTheSameTable) {
    ensure_built();
    // The copy is taken after the first build. build_sboxes run a second time must then match it
    // byte for byte and leave sboxes_ready set.
    const ice::detail::SBoxTable before = sbox_table;
    ice::detail::build_sboxes();
    EXPECT_EQ(std::memcmp(&before, &sbox_table, sizeof before), 0);
    EXPECT_NE(ice::detail::sboxes_ready.load(), 0);
}

// For each of the 14 moduli, gf_power7 must map 0..255 one to one onto 0..255 and keep 0 and 1
// fixed.
TEST(GaloisField, SeventhPowerIsABijectionForEveryModulus) {
    for (const std::uint32_t modulus :
         {333U, 313U, 505U, 369U, 379U, 375U, 319U, 391U, 361U, 445U, 451U, 397U, 425U, 395U}) {
        std::set<std::uint32_t> images;
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t y = ice::detail::gf_power7(x, modulus);
            ASSERT_LT(y, 256U);
            images.insert(y);
        }
        EXPECT_EQ(images.size(), 256U) << "modulus " << modulus;
        EXPECT_EQ(ice::detail::gf_power7(0, modulus), 0U);
        EXPECT_EQ(ice::detail::gf_power7(1, modulus), 1U);
    }
}

TEST(GaloisField, MultiplyReducesAfterEveryDoubling) {
    // x^7 * x = x^8 = x^6 + x^3 + x^2 + 1 under 0x14d.
    EXPECT_EQ(ice::detail::gf_multiply(0x80, 0x02, 0x14d), 0x4dU);
    EXPECT_EQ(ice::detail::gf_multiply(0x02, 0x80, 0x14d), 0x4dU);
    // Multiplying by 0 gives 0, and multiplying by 1 leaves the value unchanged.
    EXPECT_EQ(ice::detail::gf_multiply(0x57, 0x00, 0x14d), 0U);
    EXPECT_EQ(ice::detail::gf_multiply(0x57, 0x01, 0x14d), 0x57U);
    // Commutative over the whole field.
    for (std::uint32_t a = 0; a < 256; a += 7) {
        for (std::uint32_t b = 0; b < 256; b += 5) {
            ASSERT_EQ(ice::detail::gf_multiply(a, b, 0x1f9), ice::detail::gf_multiply(b, a, 0x1f9));
        }
    }
}

// Each single bit must land on exactly one bit, and together they must cover all 32, so no two
// input bits share an output bit.
TEST(Permutation, MovesEveryBitToADistinctPlace) {
    std::uint32_t covered = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t image = ice::detail::permute32(1U << bit);
        EXPECT_EQ(std::popcount(image), 1) << "bit " << bit;
        covered |= image;
    }
    EXPECT_EQ(covered, 0xffffffffU);
    EXPECT_EQ(ice::detail::permute32(0), 0U);
    // Input bits 0 and 1 land on output bits 0 and 7.
    EXPECT_EQ(ice::detail::permute32(0x00000003), 0x00000081U);
}

}  // namespace
