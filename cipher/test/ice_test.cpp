// SPDX-License-Identifier: BSD-2-Clause

#include "ice/ice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bulk_paths.hpp"
#include "keys.hpp"
#include "vectors.hpp"

#if defined(ICE_X86_PATHS)
#include "x86_features.hpp"
#endif

namespace {

using testing_support::Bytes;
using testing_support::CipherVector;
using testing_support::from_hex;
using testing_support::key_length;
using testing_support::KeyPtr;
using testing_support::make_key;
using testing_support::random_bytes;
using testing_support::read_records;
using testing_support::to_hex;

// --- Known answers -----------------------------------------------------------------------

class BlockKnownAnswer : public ::testing::TestWithParam<CipherVector> {};

// Each vector is checked three ways: separate input and output buffers, in place, and through the
// multi-block calls at offsets 3 and 13. Both offsets are odd, so neither pointer is aligned to 2,
// 4 or 8 bytes.
TEST_P(BlockKnownAnswer, BothWaysInPlaceAndAtOddAddresses) {
    const CipherVector& v = GetParam();
    // A vector whose key length does not suit its level is rejected before any key is scheduled
    // from it.
    ASSERT_EQ(v.key.size(), key_length(v.level));
    const KeyPtr key = make_key(v.level, v.key);
    ASSERT_TRUE(key);

    Bytes out(8);
    ice::encrypt_block(key.get(), v.plaintext.data(), out.data());
    EXPECT_EQ(to_hex(out), to_hex(v.ciphertext));
    ice::decrypt_block(key.get(), v.ciphertext.data(), out.data());
    EXPECT_EQ(to_hex(out), to_hex(v.plaintext));

    Bytes in_place = v.plaintext;
    ice::encrypt_block(key.get(), in_place.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(v.ciphertext));
    ice::decrypt_block(key.get(), in_place.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(v.plaintext));

    // The 24 bytes hold 3 leading bytes, the input at 3..10, two gap bytes at 11..12, the output
    // at 13..20 and 3 trailing bytes.
    Bytes odd(8 + 3 + 8 + 5);
    std::copy(v.plaintext.begin(), v.plaintext.end(), odd.begin() + 3);
    ice::encrypt_blocks(key.get(), odd.data() + 3, odd.data() + 13, 1);
    EXPECT_EQ(to_hex(odd.data() + 13, 8), to_hex(v.ciphertext));
    // Decrypting from offset 13 back onto offset 13 also runs the multi-block call with identical
    // input and output pointers.
    ice::decrypt_blocks(key.get(), odd.data() + 13, odd.data() + 13, 1);
    EXPECT_EQ(to_hex(odd.data() + 13, 8), to_hex(v.plaintext));
}

// Each record of blocks.txt becomes one test instance. ICE_TESTDATA_DIR must be a string literal,
// since it is joined to the file name by literal concatenation.
INSTANTIATE_TEST_SUITE_P(Vectors, BlockKnownAnswer,
                         ::testing::ValuesIn(testing_support::read_cipher_vectors(ICE_TESTDATA_DIR
                                                                                  "/blocks.txt")));

// One expected key schedule: the level, the key bytes, and every subkey in schedule order.
struct ScheduleVector {
    std::int32_t level;
    Bytes key;
    std::vector<ice::IceSubkey> subkeys;
};

// In subkeys.txt, a record whose first field is "key" starts a new vector, with the decimal level
// in field 1 and the hex key in field 2. Every other record is one subkey of the latest vector:
// its index, then three hex words.
std::vector<ScheduleVector> schedule_vectors() {
    std::vector<ScheduleVector> vectors;
    for (const auto& record : read_records(ICE_TESTDATA_DIR "/subkeys.txt")) {
        if (record.at(0) == "key") {
            vectors.push_back({std::stoi(record.at(1)), from_hex(record.at(2)), {}});
            continue;
        }
        // The file must begin with a "key" record, because back() needs a vector to exist.
        auto& subkeys = vectors.back().subkeys;
        // The index field must equal the number of subkeys read so far. Subkeys must therefore
        // come as 0, 1, 2 and so on, with none skipped or repeated.
        EXPECT_EQ(std::stoul(record.at(0)), subkeys.size());
        auto word = [&](std::size_t i) {
            // Fields are read as hex, so a field of "fffff" gives 0xfffff. The unsigned long
            // result is cast to 32 bits.
            return static_cast<std::uint32_t>(std::stoul(record.at(i), nullptr, 16));
        };
        subkeys.push_back({word(1), word(2), word(3)});
    }
    return vectors;
}

// gtest finds this overload by argument-dependent lookup, so a failing instance is named by its
// level and hex key.
void PrintTo(const ScheduleVector& v, std::ostream* os) {
    *os << "level " << v.level << " key " << to_hex(v.key);
}

class ScheduleKnownAnswer : public ::testing::TestWithParam<ScheduleVector> {};

TEST_P(ScheduleKnownAnswer, EverySubkeyWord) {
    const ScheduleVector& v = GetParam();
    const KeyPtr key = make_key(v.level, v.key);
    ASSERT_TRUE(key);
    // The round count must match the number of subkey records before the loop indexes both arrays
    // by the same i.
    ASSERT_EQ(static_cast<std::size_t>(key->rounds), v.subkeys.size());
    for (std::size_t i = 0; i < v.subkeys.size(); ++i) {
        SCOPED_TRACE("subkey " + std::to_string(i));
        EXPECT_EQ(key->schedule[i].xor_a, v.subkeys[i].xor_a);
        EXPECT_EQ(key->schedule[i].xor_b, v.subkeys[i].xor_b);
        EXPECT_EQ(key->schedule[i].salt, v.subkeys[i].salt);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ScheduleKnownAnswer, ::testing::ValuesIn(schedule_vectors()));

// Subkeys are equal only when all three words match.
bool same_subkey(const ice::IceSubkey& a, const ice::IceSubkey& b) {
    return a.xor_a == b.xor_a && a.xor_b == b.xor_b && a.salt == b.salt;
}

// --- Key creation ------------------------------------------------------------------------

TEST(CreateKey, SizeAndRoundsByLevel) {
    // Level 0 and every negative level give one unit and 8 rounds. A level n of 1 or more gives n
    // units and 16n rounds; level 3, for example, gives 3 units, 48 rounds and 24 key bytes.
    struct Case {
        std::int32_t level;
        std::int32_t size;
        std::int32_t rounds;
    };
    const Case cases[] = {{0, 1, 8},  {-1, 1, 8}, {INT32_MIN, 1, 8}, {1, 1, 16},
                          {2, 2, 32}, {3, 3, 48}, {-3, 1, 8},        {64, 64, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        const KeyPtr key(ice::create_key(c.level));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size, c.size);
        EXPECT_EQ(key->rounds, c.rounds);
        EXPECT_NE(key->schedule, nullptr);
        // key_size reports bytes, 8 per unit, both before the key is set and after.
        EXPECT_EQ(ice::key_size(key.get()), 8 * c.size);
        ice::set_key(key.get(), random_bytes(key_length(c.level)).data());
        EXPECT_EQ(ice::key_size(key.get()), 8 * c.size);
    }
}

// 134,217,728 × 16 rounds is 2,147,483,648, one past INT32_MAX, so this is the lowest level whose
// round count cannot be held.
TEST(CreateKey, LevelsWhoseRoundCountOverflowGiveNoKey) {
    for (const std::int32_t level : {134'217'728, 200'000'000, INT32_MAX}) {
        EXPECT_EQ(ice::create_key(level), nullptr) << "level " << level;
    }
}

// The same bytes scheduled into two separate keys give the same subkeys, and keys never share
// schedule storage.
TEST(CreateKey, KeysAreIndependent) {
    const Bytes first_bytes = random_bytes(8);
    const KeyPtr first = make_key(0, first_bytes);
    const KeyPtr second = make_key(0, random_bytes(8));
    const KeyPtr again = make_key(0, first_bytes);
    ASSERT_TRUE(first && second && again);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(first->schedule[i].xor_a, again->schedule[i].xor_a);
        EXPECT_EQ(first->schedule[i].salt, again->schedule[i].salt);
    }
    // Scheduling another key anew leaves the first's subkeys as they were.
    const std::vector<ice::IceSubkey> before(first->schedule, first->schedule + 8);
    // Rescheduling the other two keys after the snapshot would show up in first's subkeys if any
    // schedule storage were shared.
    ice::set_key(second.get(), random_bytes(8).data());
    ice::set_key(again.get(), random_bytes(8).data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(same_subkey(first->schedule[i], before[static_cast<std::size_t>(i)]))
            << "subkey " << i;
    }
    // The check asks for a difference in any subkey, not in each one, so it fails only if two
    // random keys agree on all eight.
    bool differs = false;
    for (int i = 0; i < 8; ++i) {
        differs = differs || first->schedule[i].xor_a != second->schedule[i].xor_a ||
                  first->schedule[i].xor_b != second->schedule[i].xor_b;
    }
    EXPECT_TRUE(differs);
}

// block_size takes no key and is called here with none made.
TEST(BlockSize, IsEightWithOrWithoutKeys) {
    EXPECT_EQ(ice::block_size(), 8);
}

// --- Key schedule ------------------------------------------------------------------------

TEST(SetKey, EverySubkeyWordHasTwentyBits) {
    // Each of levels 0 to 3 is tried with 20 keys: all 0xff bytes, all zero bytes, then 18 random
    // keys.
    for (const std::int32_t level : {0, 1, 2, 3}) {
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key_bytes = trial == 0   ? Bytes(key_length(level), 0xff)
                                    : trial == 1 ? Bytes(key_length(level), 0x00)
                                                 : random_bytes(key_length(level));
            const KeyPtr key = make_key(level, key_bytes);
            ASSERT_TRUE(key);
            for (std::int32_t i = 0; i < key->rounds; ++i) {
                const auto& s = key->schedule[i];
                // ORing the three words lets a single shift check them all: 0xfffff passes, while
                // 0x100000 leaves 1 after the shift and fails.
                ASSERT_EQ((s.xor_a | s.xor_b | s.salt) >> 20, 0U)
                    << "level " << level << " subkey " << i << " key " << to_hex(key_bytes);
            }
        }
    }
}

// Compares subkeys [first, last) of two keys.
void expect_same_subkeys(const ice::IceKey& a, const ice::IceKey& b, int first, int last) {
    // Comparison stops at last, so callers can check separate slices of a longer schedule.
    for (int i = first; i < last; ++i) {
        SCOPED_TRACE("subkey " + std::to_string(i));
        EXPECT_EQ(a.schedule[i].xor_a, b.schedule[i].xor_a);
        EXPECT_EQ(a.schedule[i].xor_b, b.schedule[i].xor_b);
        EXPECT_EQ(a.schedule[i].salt, b.schedule[i].salt);
    }
}

// For the same 8 bytes, level 0's 8 subkeys equal the first 8 of level 1's 16.
TEST(SetKey, ThinIceAndLevelOneShareTheFirstPass) {
    const Bytes key_bytes = random_bytes(8);
    const KeyPtr thin = make_key(0, key_bytes);
    const KeyPtr level1 = make_key(1, key_bytes);
    ASSERT_TRUE(thin && level1);
    expect_same_subkeys(*thin, *level1, 0, 8);
}

// At level 2 (32 subkeys), changing only key bytes 8..15 leaves subkeys 0..7 and 24..31 unchanged
// and changes every one of 8..23. The first unit therefore fills the outer subkeys and the second
// unit fills the middle 16.
TEST(SetKey, LevelTwoUnitsFillTheirOwnHalves) {
    const Bytes key_bytes = random_bytes(16);
    Bytes changed_second_unit = key_bytes;
    for (std::size_t i = 8; i < 16; ++i) {
        // For i from 8 to 15 the mask runs from 0x62 to 0x69, which is never zero, so every byte
        // of the second unit changes.
        changed_second_unit[i] ^= static_cast<std::uint8_t>(0x5a + i);
    }
    const KeyPtr original = make_key(2, key_bytes);
    const KeyPtr changed = make_key(2, changed_second_unit);
    ASSERT_TRUE(original && changed);
    expect_same_subkeys(*original, *changed, 0, 8);
    expect_same_subkeys(*original, *changed, 24, 32);
    int differing = 0;
    for (int i = 8; i < 24; ++i) {
        differing += same_subkey(original->schedule[i], changed->schedule[i]) ? 0 : 1;
    }
    // Requiring all 16 to differ, not just some, shows the second unit reaches each middle subkey.
    EXPECT_EQ(differing, 16);
}

// Setting a key twice must equal setting it once with the second bytes, so nothing from the first
// schedule survives.
TEST(SetKey, SecondCallReplacesTheWholeSchedule) {
    for (const std::int32_t level : {0, 1, 2}) {
        const Bytes second_bytes = random_bytes(key_length(level));
        const KeyPtr twice = make_key(level, random_bytes(key_length(level)));
        ASSERT_TRUE(twice);
        ice::set_key(twice.get(), second_bytes.data());
        const KeyPtr once = make_key(level, second_bytes);
        ASSERT_TRUE(once);
        expect_same_subkeys(*twice, *once, 0, once->rounds);
    }
}

// Key bytes sit in a buffer of exactly 8n bytes, so an over-read shows under the sanitizers;
// the bytes after them in a longer buffer must not matter either.
TEST(SetKey, ReadsExactlyEightBytesPerUnit) {
    // Level -2 is included because negative levels take 8 key bytes, like level 0.
    for (const std::int32_t level : {-2, 0, 1, 3}) {
        // A heap array of exactly key_length bytes ends where the sanitizers' guard region begins.
        const auto exact = std::make_unique<std::uint8_t[]>(key_length(level));
        const Bytes longer = random_bytes(key_length(level) + 16);
        // Both buffers start with the same key bytes; only the longer one has 16 more random bytes
        // after them.
        std::copy_n(longer.begin(), key_length(level), exact.get());
        const KeyPtr from_exact(ice::create_key(level));
        const KeyPtr from_longer(ice::create_key(level));
        ASSERT_TRUE(from_exact && from_longer);
        ice::set_key(from_exact.get(), exact.get());
        ice::set_key(from_longer.get(), longer.data());
        expect_same_subkeys(*from_exact, *from_longer, 0, from_exact->rounds);
    }
}

// --- Block operations --------------------------------------------------------------------

TEST(Blocks, RoundTripsAtEveryLevel) {
    // Each level encrypts 52 blocks: all zero bytes, all 0xff bytes, and 50 random blocks.
    for (const std::int32_t level : {0, 1, 2, 3}) {
        const KeyPtr key = make_key(level, random_bytes(key_length(level)));
        ASSERT_TRUE(key);
        std::vector<Bytes> blocks = {Bytes(8, 0x00), Bytes(8, 0xff)};
        for (int i = 0; i < 50; ++i) {
            blocks.push_back(random_bytes(8));
        }
        for (const Bytes& block : blocks) {
            SCOPED_TRACE("level " + std::to_string(level) + " block " + to_hex(block));
            Bytes there(8);
            Bytes back(8);
            ice::encrypt_block(key.get(), block.data(), there.data());
            EXPECT_NE(there, block);
            ice::decrypt_block(key.get(), there.data(), back.data());
            EXPECT_EQ(back, block);
            // Decrypting first and then encrypting must also return the block, so each call undoes
            // the other in both orders.
            ice::decrypt_block(key.get(), block.data(), there.data());
            ice::encrypt_block(key.get(), there.data(), back.data());
            EXPECT_EQ(back, block);
        }
    }
}

// The output goes to the middle 8 of 24 bytes filled with 0xa5, and the 8 guard bytes on either
// side must still read 0xa5 afterwards.
TEST(Blocks, WriteExactlyEightBytes) {
    const KeyPtr key = make_key(1, random_bytes(8));
    ASSERT_TRUE(key);
    const Bytes block = random_bytes(8);
    for (const bool decrypt : {false, true}) {
        Bytes guarded(24, 0xa5);
        (decrypt ? ice::decrypt_block : ice::encrypt_block)(key.get(), block.data(),
                                                            guarded.data() + 8);
        EXPECT_EQ(to_hex(guarded.data(), 8), "a5a5a5a5a5a5a5a5");
        EXPECT_EQ(to_hex(guarded.data() + 16, 8), "a5a5a5a5a5a5a5a5");
    }
}

// Subkeys that are never meant to be read hold garbage; the result must not change.
TEST(Blocks, ReadOnlyTheKeysOwnSubkeys) {
    // The copied schedule sits at index 1 of a 10-entry array whose entries 0 and 9 hold 0xfffff
    // in every word. Reading a subkey before the first or after the eighth would change the
    // output.
    const Bytes key_bytes = random_bytes(8);
    const KeyPtr key = make_key(0, key_bytes);
    ASSERT_TRUE(key);
    std::vector<ice::IceSubkey> padded(10, ice::IceSubkey{0xfffff, 0xfffff, 0xfffff});
    std::copy_n(key->schedule, 8, padded.begin() + 1);
    // This hand-built key points into padded, which outlives it. It is never passed to
    // destroy_key, since it owns no storage.
    ice::IceKey framed{1, 8, padded.data() + 1};
    const Bytes block = random_bytes(8);
    Bytes expected(8);
    Bytes actual(8);
    ice::encrypt_block(key.get(), block.data(), expected.data());
    ice::encrypt_block(&framed, block.data(), actual.data());
    EXPECT_EQ(actual, expected);
    ice::decrypt_block(key.get(), block.data(), expected.data());
    ice::decrypt_block(&framed, block.data(), actual.data());
    EXPECT_EQ(actual, expected);
}

// With a round count of 1, 0 or -4, both directions only swap the two 4-byte halves: 00112233
// 44556677 becomes 44556677 00112233, whatever the subkey holds.
TEST(Blocks, FewerThanTwoRoundsOnlyExchangeTheHalves) {
    const Bytes block = from_hex("0011223344556677");
    for (const std::int32_t rounds : {1, 0, -4}) {
        ice::IceSubkey unused{1, 2, 3};
        ice::IceKey hand_made{1, rounds, &unused};
        Bytes out(8);
        ice::decrypt_block(&hand_made, block.data(), out.data());
        EXPECT_EQ(to_hex(out), "4455667700112233") << "rounds " << rounds;
        ice::encrypt_block(&hand_made, block.data(), out.data());
        EXPECT_EQ(to_hex(out), "4455667700112233") << "rounds " << rounds;
    }
}

// Two equal blocks in one call encrypt alike, so no state carries from one block to the next.
TEST(Blocks, IdenticalBlocksGiveIdenticalCiphertext) {
    const KeyPtr key = make_key(0, random_bytes(8));
    ASSERT_TRUE(key);
    Bytes two(16);
    const Bytes block = random_bytes(8);
    std::copy(block.begin(), block.end(), two.begin());
    std::copy(block.begin(), block.end(), two.begin() + 8);
    ice::encrypt_blocks(key.get(), two.data(), two.data(), 2);
    EXPECT_EQ(to_hex(two.data(), 8), to_hex(two.data() + 8, 8));
}

// --- Choosing the bulk path --------------------------------------------------------------

TEST(ChoosePath, TheNamedPathWhereSupportedElseTheFastestTableFree) {
    using ice::detail::SimdPath;
    // Indexed portable, avx2, avx512, avx2-tower, avx512-tower, avx2-gfni, avx512-gfni,
    // neon-tower, wasm-tower: what each kind of processor supports.
    const ice::detail::SupportedPaths all_x86 = {true, true, true,  true, true,
                                                 true, true, false, false};
    // Entries follow the enum order listed above; only portable is true on every processor kind.
    const ice::detail::SupportedPaths no_gfni = {true,  true,  true,  true, true,
                                                 false, false, false, false};
    const ice::detail::SupportedPaths gfni_without_avx512 = {true, true,  false, true, false,
                                                             true, false, false, false};
    const ice::detail::SupportedPaths avx2_only = {true,  true,  false, true, false,
                                                   false, false, false, false};
    const ice::detail::SupportedPaths arm64 = {true,  false, false, false, false,
                                               false, false, true,  false};
    const ice::detail::SupportedPaths wasm = {true,  false, false, false, false,
                                              false, false, false, true};
    const ice::detail::SupportedPaths portable_only = {true,  false, false, false, false,
                                                       false, false, false, false};
    struct Case {
        const char* setting;
        ice::detail::SupportedPaths supported;
        SimdPath expected;
    };
    // Unprompted, the choice falls in this order: avx512-gfni, avx512-tower, avx2-gfni,
    // avx2-tower, portable. The gather paths, neon-tower and wasm-tower are never picked
    // unprompted, which is why arm64 and wasm fall to portable.
    const Case cases[] = {
        // Unprompted: the fastest table-free path, never a gather path.
        {nullptr, all_x86, SimdPath::avx512_gfni},
        {nullptr, no_gfni, SimdPath::avx512_tower},
        {nullptr, gfni_without_avx512, SimdPath::avx2_gfni},
        {nullptr, avx2_only, SimdPath::avx2_tower},
        {nullptr, arm64, SimdPath::portable},
        {nullptr, wasm, SimdPath::portable},
        {nullptr, portable_only, SimdPath::portable},
        // A supported path is taken exactly, slower or not, gather paths included.
        {"portable", all_x86, SimdPath::portable},
        {"avx2", all_x86, SimdPath::avx2},
        {"avx512", all_x86, SimdPath::avx512},
        {"avx2-tower", all_x86, SimdPath::avx2_tower},
        {"avx512-tower", all_x86, SimdPath::avx512_tower},
        {"avx2-gfni", all_x86, SimdPath::avx2_gfni},
        {"avx512-gfni", all_x86, SimdPath::avx512_gfni},
        {"avx2", gfni_without_avx512, SimdPath::avx2},
        {"avx2", avx2_only, SimdPath::avx2},
        {"neon-tower", arm64, SimdPath::neon_tower},
        {"wasm-tower", wasm, SimdPath::wasm_tower},
        // A path the processor lacks gives what it takes unprompted.
        {"avx512-gfni", no_gfni, SimdPath::avx512_tower},
        {"avx512-gfni", gfni_without_avx512, SimdPath::avx2_gfni},
        {"avx512-tower", gfni_without_avx512, SimdPath::avx2_gfni},
        {"avx512", avx2_only, SimdPath::avx2_tower},
        {"avx2-gfni", avx2_only, SimdPath::avx2_tower},
        {"avx2-tower", arm64, SimdPath::portable},
        {"neon-tower", all_x86, SimdPath::avx512_gfni},
        {"wasm-tower", all_x86, SimdPath::avx512_gfni},
        {"neon-tower", wasm, SimdPath::portable},
        {"avx512", portable_only, SimdPath::portable},
        {"avx2", portable_only, SimdPath::portable},
        // Unknown values name nothing.
        {"", all_x86, SimdPath::avx512_gfni},
        {"AVX2", no_gfni, SimdPath::avx512_tower},
        {"gfni", all_x86, SimdPath::avx512_gfni},
        {"tower", avx2_only, SimdPath::avx2_tower},
        {"avx512_gfni", avx2_only, SimdPath::avx2_tower},
        {"avx2 ", all_x86, SimdPath::avx512_gfni},
        {"sse2", portable_only, SimdPath::portable},
    };
    // For example, "avx512" on avx2_only is unsupported, so it falls back to the unprompted
    // choice, avx2-tower.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ICE_SIMD=") + (c.setting == nullptr ? "(unset)" : c.setting));
        EXPECT_EQ(ice::detail::choose_path(c.setting, c.supported), c.expected);
    }
}

TEST(ChoosePath, TheActivePathFollowsTheEnvironmentAndThisMachine) {
    using ice::detail::SimdPath;
    // supported is built from what this machine reports, so the result is compared with
    // choose_path rather than with a fixed path.
    ice::detail::SupportedPaths supported{};
    // Each path is stored at its enum value, the same index SupportedPaths uses.
    for (const SimdPath path : ice::detail::ALL_PATHS) {
        supported[static_cast<std::size_t>(path)] = ice::detail::path_supported(path);
    }
    // portable must be supported everywhere, since every fallback ends at it.
    EXPECT_TRUE(supported[static_cast<std::size_t>(SimdPath::portable)]);
    EXPECT_EQ(ice::detail::active_path(),
              ice::detail::choose_path(std::getenv("ICE_SIMD"), supported));
}

// --- Processor features ------------------------------------------------------------------

#if defined(ICE_X86_PATHS)
// A processor feature counts only when the operating system also saves the registers it needs.
TEST(X86Features, NeedTheProcessorAndTheOperatingSystem) {
    namespace x86 = ice::detail::x86;
    // AVX counts only with OSXSAVE too; without OSXSAVE, XGETBV is not available to ask which
    // state the OS saves.
    const std::uint32_t avx = x86::LEAF1_OSXSAVE | x86::LEAF1_AVX;
    // AVX-512 needs AVX2, F and BW together; the "F without BW" case shows F alone enables no
    // AVX-512 path.
    const std::uint32_t avx512 = x86::LEAF7_AVX2 | x86::LEAF7_AVX512F | x86::LEAF7_AVX512BW;
    const std::uint32_t gfni = x86::LEAF7_ECX_GFNI;
    const std::uint64_t ymm = x86::STATE_SSE | x86::STATE_YMM | 1U;
    // ZMM support needs the opmask state and both upper ZMM states on top of the YMM state.
    const std::uint64_t zmm =
        ymm | x86::STATE_OPMASK | x86::STATE_ZMM_HIGH256 | x86::STATE_HIGH16_ZMM;
    struct Case {
        const char* what;
        x86::Features features;
        bool avx2;
        bool avx512;
        bool avx2_gfni;
        bool avx512_gfni;
    };
    // The cases show that a GFNI path needs its vector path to hold as well, and that GFNI without
    // AVX2 gives nothing. "Every ECX bit but GFNI" shows the GFNI bit is the only ECX bit tested.
    const Case cases[] = {
        {"everything", {avx, avx512, zmm, gfni}, true, true, true, true},
        {"no GFNI", {avx, avx512, zmm, 0}, true, true, false, false},
        {"every ECX bit but GFNI", {avx, avx512, zmm, ~gfni}, true, true, false, false},
        {"AVX2 and GFNI only", {avx, x86::LEAF7_AVX2, zmm, gfni}, true, false, true, false},
        {"AVX2 only", {avx, x86::LEAF7_AVX2, zmm, 0}, true, false, false, false},
        {"OS saves no ZMM state", {avx, avx512, ymm, gfni}, true, false, true, false},
        {"OS saves no opmask state",
         {avx, avx512, zmm & ~x86::STATE_OPMASK, gfni},
         true,
         false,
         true,
         false},
        {"OS saves no YMM state",
         {avx, avx512, x86::STATE_SSE | 1U, gfni},
         false,
         false,
         false,
         false},
        {"no XGETBV", {x86::LEAF1_AVX, avx512, zmm, gfni}, false, false, false, false},
        {"no AVX", {x86::LEAF1_OSXSAVE, avx512, zmm, gfni}, false, false, false, false},
        {"GFNI without AVX2", {avx, 0, zmm, gfni}, false, false, false, false},
        {"AVX-512 F without BW",
         {avx, x86::LEAF7_AVX2 | x86::LEAF7_AVX512F, zmm, gfni},
         true,
         false,
         true,
         false},
        {"nothing", {0, 0, 0, 0}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each predicate is checked separately, so a case can allow AVX2 and AVX2-GFNI while
        // refusing both AVX-512 paths.
        EXPECT_EQ(x86::has_avx2(c.features), c.avx2);
        EXPECT_EQ(x86::has_avx512_bw(c.features), c.avx512);
        EXPECT_EQ(x86::has_avx2_gfni(c.features), c.avx2_gfni);
        EXPECT_EQ(x86::has_avx512_gfni(c.features), c.avx512_gfni);
    }
}
#endif

}  // namespace
