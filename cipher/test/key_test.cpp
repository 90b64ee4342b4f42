// SPDX-License-Identifier: BSD-2-Clause
//
// ice::Key, the owning key with byte spans: the same bytes as the plain functions, and a refusal,
// with nothing written, wherever the plain functions would have to take the caller's word. Built
// twice, as C++17 and as C++20, since the header promises both.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ice/ice.hpp"
#include "keys.hpp"
#include "vectors.hpp"

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

// The build defines ICE_KEY_TEST_CPLUSPLUS per binary, so a C++17 binary compiled as C++20, or the
// reverse, fails to compile.
static_assert(__cplusplus == ICE_KEY_TEST_CPLUSPLUS, "built as another C++ than its name says");

namespace {

using testing_support::Bytes;
using testing_support::CipherVector;
using testing_support::key_length;
using testing_support::random_bytes;
using testing_support::read_cipher_vectors;
using testing_support::to_hex;

// key_size must return std::size_t on a const Key, and block_size must be a static constant
// expression.
static_assert(std::is_same_v<decltype(std::declval<const ice::Key&>().key_size()), std::size_t>);
static_assert(ice::Key::block_size() == 8);

// Single blocks from blocks.txt are joined by the multi-block records of runs.txt, so a vector's
// plaintext can be longer than 8 bytes.
std::vector<CipherVector> known_answers() {
    auto vectors = read_cipher_vectors(ICE_TESTDATA_DIR "/blocks.txt");
    for (auto& run : read_cipher_vectors(ICE_TESTDATA_DIR "/runs.txt")) {
        vectors.push_back(std::move(run));
    }
    return vectors;
}

// A refused set is reported as a test failure, but the key is still returned. Returning by value
// needs Key to be movable.
ice::Key scheduled_key(std::int32_t level, const Bytes& key_bytes) {
    ice::Key key(level);
    EXPECT_TRUE(key.set(key_bytes));
    return key;
}

TEST(Key, KnownAnswersOnEveryCall) {
    for (const CipherVector& v : known_answers()) {
        SCOPED_TRACE("level " + std::to_string(v.level) + " key " + to_hex(v.key));
        const ice::Key key = scheduled_key(v.level, v.key);

        // The output span is the plaintext's size, so a run of n blocks is handled in one call.
        Bytes out(v.plaintext.size());
        ASSERT_TRUE(key.encrypt_blocks(v.plaintext, out));
        EXPECT_EQ(to_hex(out), to_hex(v.ciphertext));
        ASSERT_TRUE(key.decrypt_blocks(v.ciphertext, out));
        EXPECT_EQ(to_hex(out), to_hex(v.plaintext));

        Bytes in_place = v.plaintext;
        ASSERT_TRUE(key.encrypt_blocks(in_place, in_place));
        EXPECT_EQ(to_hex(in_place), to_hex(v.ciphertext));
        ASSERT_TRUE(key.decrypt_blocks(in_place, in_place));
        EXPECT_EQ(to_hex(in_place), to_hex(v.plaintext));

        // Only single-block vectors also go through the one-block calls, which accept exactly 8
        // bytes.
        if (v.plaintext.size() == 8) {
            // A C array and an address with a length, the other ways to make a span.
            std::uint8_t block[8] = {};
            // The braces build a span from an address and a length, and block converts to one as
            // an 8-byte C array.
            ASSERT_TRUE(key.encrypt_block({v.plaintext.data(), 8}, block));
            EXPECT_EQ(to_hex(block, 8), to_hex(v.ciphertext));
            ASSERT_TRUE(key.decrypt_block(block, block));
            EXPECT_EQ(to_hex(block, 8), to_hex(v.plaintext));
        }
    }
}

TEST(Key, SizesAtEveryLevelAndWhenEmpty) {
    struct Case {
        std::int32_t level;
        std::size_t key_size;
    };
    // Level -3 takes 8 bytes like level 0; level n of 1 or more takes 8n bytes.
    for (const Case c : {Case{0, 8}, Case{-3, 8}, Case{1, 8}, Case{2, 16}, Case{3, 24}}) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        ice::Key key(c.level);
        ASSERT_TRUE(key);
        EXPECT_EQ(key.key_size(), c.key_size);
        ASSERT_TRUE(key.set(random_bytes(c.key_size)));
        EXPECT_EQ(key.key_size(), c.key_size);
        // The owning key's size agrees with the plain function's, which returns an int.
        EXPECT_EQ(key.key_size(), static_cast<std::size_t>(ice::key_size(key.get())));
    }
    // A default-constructed Key has no key and reports size 0.
    EXPECT_EQ(ice::Key().key_size(), 0U);
}

// One call on a 64-byte buffer, input at `in_at`, output at `out_at`.
struct CallCase {
    const char* name;
    bool blocks;  // encrypt_blocks and decrypt_blocks, else the single-block calls
    std::size_t in_at;
    std::size_t in_size;
    std::size_t out_at;
    std::size_t out_size;
    bool accepted;
};

const CallCase CALL_CASES[] = {
    {"block apart", false, 0, 8, 32, 8, true},
    {"block in place", false, 8, 8, 8, 8, true},
    {"block onto half of itself", false, 8, 8, 12, 8, true},
    {"block of 7 bytes", false, 0, 7, 32, 8, false},
    {"block of 9 bytes", false, 0, 9, 32, 8, false},
    {"block of 0 bytes", false, 0, 0, 32, 8, false},
    {"block of 16 bytes", false, 0, 16, 32, 16, false},
    {"block into 7 bytes", false, 0, 8, 32, 7, false},
    {"no blocks", true, 0, 0, 32, 0, true},
    {"one block", true, 0, 8, 32, 8, true},
    {"three blocks", true, 0, 24, 32, 24, true},
    {"three blocks in place", true, 8, 24, 8, 24, true},
    {"three blocks right behind", true, 8, 24, 32, 24, true},
    {"three blocks right before", true, 32, 24, 8, 24, true},
    {"12 bytes", true, 0, 12, 32, 12, false},
    {"7 bytes", true, 0, 7, 32, 7, false},
    {"16 bytes into 24", true, 0, 16, 32, 24, false},
    {"16 bytes into 8", true, 0, 16, 32, 8, false},
    {"output one block ahead", true, 8, 24, 16, 24, false},
    {"output one block behind", true, 16, 24, 8, 24, false},
};

// A refused call must leave all 64 bytes as they were. An accepted call must change exactly the
// output range, to what the plain multi-block function gives.
TEST(Key, AcceptsWholeBlocksAndRefusesTheRestWritingNothing) {
    const Bytes key_bytes = random_bytes(16);
    const ice::Key key = scheduled_key(2, key_bytes);
    const testing_support::KeyPtr plain = testing_support::make_key(2, key_bytes);
    for (const CallCase& c : CALL_CASES) {
        for (const bool encrypting : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (encrypting ? ", encrypting" : ", decrypting"));
            Bytes buffer = random_bytes(64);
            const Bytes before = buffer;
            const ice::ByteSpan<const std::uint8_t> in(buffer.data() + c.in_at, c.in_size);
            const ice::ByteSpan<std::uint8_t> out(buffer.data() + c.out_at, c.out_size);
            bool accepted = false;
            if (c.blocks) {
                accepted = encrypting ? key.encrypt_blocks(in, out) : key.decrypt_blocks(in, out);
            } else {
                accepted = encrypting ? key.encrypt_block(in, out) : key.decrypt_block(in, out);
            }
            ASSERT_EQ(accepted, c.accepted);
            Bytes expected = before;
            if (accepted) {
                const auto crypt = encrypting ? ice::encrypt_blocks : ice::decrypt_blocks;
                // Input is read from the untouched snapshot, so the expected result assumes the
                // whole input was read before any output was written, as in the half-overlapping
                // single-block case.
                crypt(plain.get(), before.data() + c.in_at, expected.data() + c.out_at,
                      c.in_size / 8);
            }
            EXPECT_EQ(to_hex(buffer), to_hex(expected));
        }
    }
}

// NOLINTBEGIN(bugprone-use-after-move): a moved-from Key is one of the cases
TEST(Key, RefusesEveryCallUntilSetAndWhenEmpty) {
    // unset has storage but no schedule; moved_from has lost its key; too_high failed to allocate;
    // none was default-constructed.
    ice::Key unset(0);
    ASSERT_TRUE(unset);
    ice::Key moved_from = scheduled_key(0, random_bytes(8));
    const ice::Key moved_to = std::move(moved_from);
    ice::Key too_high(134'217'728);  // its round count would not fit in 32 bits
    const ice::Key none;

    const std::pair<const char*, const ice::Key*> keys[] = {
        {"unset", &unset}, {"moved from", &moved_from}, {"failed", &too_high}, {"default", &none}};
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        Bytes block = random_bytes(8);
        const Bytes before = block;
        EXPECT_FALSE(key->encrypt_block(block, block));
        EXPECT_FALSE(key->decrypt_block(block, block));
        EXPECT_FALSE(key->encrypt_blocks(block, block));
        EXPECT_FALSE(key->decrypt_blocks(block, block));
        // None of the four refused calls may write into the block.
        EXPECT_EQ(to_hex(block), to_hex(before));
    }
    // The bool conversion tells whether a key is held, not whether it is set: unset converts to
    // true, yet every call on it is refused.
    EXPECT_FALSE(moved_from);
    EXPECT_FALSE(too_high);
    EXPECT_FALSE(none);
    // set is refused too where no key is held.
    EXPECT_FALSE(moved_from.set(random_bytes(8)));
    EXPECT_FALSE(too_high.set(random_bytes(8)));
    EXPECT_TRUE(moved_to);
}
// NOLINTEND(bugprone-use-after-move)

TEST(Key, SetRefusesKeyBytesOfAnotherLength) {
    struct Case {
        std::int32_t level;
        std::size_t bytes;
        bool accepted;
    };
    // set needs exactly key_size bytes: 8 at level 0 and 16 at level 2. Empty input is refused as
    // well.
    for (const Case c :
         {Case{0, 7, false}, Case{0, 9, false}, Case{0, 16, false}, Case{0, 0, false},
          Case{2, 8, false}, Case{2, 24, false}, Case{0, 8, true}, Case{2, 16, true}}) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.bytes) +
                     " bytes");
        ice::Key key(c.level);
        ASSERT_TRUE(key);
        EXPECT_EQ(key.set(random_bytes(c.bytes)), c.accepted);
        Bytes block(8);
        // Encryption works exactly when set reported success, so a refused set leaves the key
        // unusable rather than partly scheduled.
        EXPECT_EQ(key.encrypt_block(block, block), c.accepted) << "set or not as it said";
    }
}

TEST(Key, SetAgainReplacesTheSchedule) {
    const Bytes first = random_bytes(8);
    const Bytes second = random_bytes(8);
    ice::Key key = scheduled_key(0, first);
    // The result must match a plain key built only from the second bytes.
    ASSERT_TRUE(key.set(second));
    const testing_support::KeyPtr plain = testing_support::make_key(0, second);
    const Bytes block = random_bytes(8);
    Bytes got(8);
    Bytes expected(8);
    ASSERT_TRUE(key.encrypt_block(block, got));
    ice::encrypt_block(plain.get(), block.data(), expected.data());
    EXPECT_EQ(to_hex(got), to_hex(expected));
}

TEST(Key, MovesCarryTheScheduledKey) {
    const Bytes key_bytes = random_bytes(24);
    ice::Key source = scheduled_key(3, key_bytes);
    const ice::IceKey* owned = source.get();
    // Move construction hands over the same IceKey pointer and leaves the source empty.
    ice::Key moved(std::move(source));
    EXPECT_EQ(moved.get(), owned);
    EXPECT_EQ(source.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved from on purpose

    // assigned already holds a level-1 key when the move replaces it.
    ice::Key assigned(1);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), owned);
    EXPECT_EQ(assigned.key_size(), 24U);

    ice::Key& alias = assigned;
    // Moving through an alias onto the same object must keep the key, not release it.
    assigned = std::move(alias);
    EXPECT_EQ(assigned.get(), owned) << "a move onto itself keeps the key";

    const testing_support::KeyPtr plain = testing_support::make_key(3, key_bytes);
    // 40 bytes is 5 blocks, the count passed to the plain call.
    const Bytes blocks = random_bytes(40);
    Bytes got(40);
    Bytes expected(40);
    ASSERT_TRUE(assigned.encrypt_blocks(blocks, got));
    ice::encrypt_blocks(plain.get(), blocks.data(), expected.data(), 5);
    EXPECT_EQ(to_hex(got), to_hex(expected));
}

TEST(Key, TakesStandardContainers) {
    const Bytes key_bytes = random_bytes(8);
    const ice::Key key = scheduled_key(0, key_bytes);
    // The initializer lists 15 values, so the sixteenth byte is zero.
    const std::array<std::uint8_t, 16> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::array<std::uint8_t, 16> from_array{};
    ASSERT_TRUE(key.encrypt_blocks(in, from_array));
    std::vector<std::uint8_t> from_vector(16);
    // A temporary vector is accepted as input.
    ASSERT_TRUE(key.encrypt_blocks(Bytes(in.begin(), in.end()), from_vector));
    EXPECT_EQ(to_hex(from_array.data(), 16), to_hex(from_vector));
#if defined(__cpp_lib_span)
    std::array<std::uint8_t, 16> from_span{};
    ASSERT_TRUE(
        key.encrypt_blocks(std::span<const std::uint8_t>(in), std::span<std::uint8_t>(from_span)));
    EXPECT_EQ(from_span, from_array);
#endif
}

}  // namespace
