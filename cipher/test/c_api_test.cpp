// SPDX-License-Identifier: BSD-2-Clause
//
// The C interface: the same bytes as the C++ one, and for every argument it cannot take a code,
// with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ice/ice.h"
#include "ice/ice.hpp"
#include "keys.hpp"
#include "vectors.hpp"

namespace {

using testing_support::Bytes;
using testing_support::CipherVector;
using testing_support::random_bytes;
using testing_support::read_cipher_vectors;
using testing_support::to_hex;

// A handle that frees itself, for tests that do not watch the release.
struct Handle {
    explicit Handle(int level) { status = ice_key_new(&key, level); }
    ~Handle() { ice_key_free(key); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ice_key* key = nullptr;
    int status;
};

std::vector<CipherVector> known_answers() {
    auto vectors = read_cipher_vectors(ICE_TESTDATA_DIR "/blocks.txt");
    for (auto& run : read_cipher_vectors(ICE_TESTDATA_DIR "/runs.txt")) {
        vectors.push_back(std::move(run));
    }
    return vectors;
}

TEST(CInterface, KnownAnswersBothWaysInPlaceAndApart) {
    for (const CipherVector& v : known_answers()) {
        SCOPED_TRACE("level " + std::to_string(v.level) + " key " + to_hex(v.key));
        // Below 0 the C interface refuses the level; the C++ one makes Thin-ICE of it, which is
        // level 0.
        const int level = std::max(v.level, 0);
        const Handle handle(level);
        ASSERT_EQ(handle.status, ICE_OK);
        ASSERT_EQ(ice_key_size(handle.key), v.key.size());
        ASSERT_EQ(ice_key_set(handle.key, v.key.data(), v.key.size()), ICE_OK);

        Bytes out(v.plaintext.size());
        ASSERT_EQ(ice_encrypt_blocks(handle.key, v.plaintext.data(), out.data(), out.size()),
                  ICE_OK);
        EXPECT_EQ(to_hex(out), to_hex(v.ciphertext));
        ASSERT_EQ(ice_decrypt_blocks(handle.key, out.data(), out.data(), out.size()), ICE_OK);
        EXPECT_EQ(to_hex(out), to_hex(v.plaintext));
    }
}

TEST(CInterface, NewRefusesLevelsOutsideTheRangeAndANullDestination) {
    for (const int level : {-1, -2147483647 - 1, ICE_MAX_LEVEL + 1, 2147483647}) {
        SCOPED_TRACE("level " + std::to_string(level));
        static int marker = 0;
        auto* const sentinel = reinterpret_cast<ice_key*>(&marker);
        ice_key* untouched = sentinel;
        EXPECT_EQ(ice_key_new(&untouched, level), ICE_E_LEVEL);
        EXPECT_EQ(untouched, sentinel);
    }
    EXPECT_EQ(ice_key_new(nullptr, 0), ICE_E_NULL);
}

// On a 32-bit system the schedule of a high level has more bytes than a size_t counts: there is
// no memory for it, which must come back as a code, not as an exception from new[] that ends the
// process.
TEST(CInterface, AScheduleLargerThanTheAddressSpaceIsOutOfMemory) {
    const std::size_t highest_round_count = SIZE_MAX / sizeof(ice::IceSubkey);
    if (highest_round_count / 16 >= std::size_t{ICE_MAX_LEVEL}) {
        GTEST_SKIP() << "every level's schedule can be counted in this address space";
    }
    const int level = static_cast<int>(highest_round_count / 16 + 1);
    ice_key* untouched = nullptr;
    EXPECT_EQ(ice_key_new(&untouched, level), ICE_E_MEMORY);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(ice::create_key(level), nullptr);
}

TEST(CInterface, KeySizeAtEachLevelAndForNull) {
    for (const int level : {0, 1, 2, 3, 5}) {
        const Handle handle(level);
        ASSERT_EQ(handle.status, ICE_OK);
        EXPECT_EQ(ice_key_size(handle.key), 8U * static_cast<std::size_t>(std::max(level, 1)));
    }
    EXPECT_EQ(ice_key_size(nullptr), 0U);
}

TEST(CInterface, SetRefusesWrongLengthsAndNulls) {
    const Handle handle(2);
    const Bytes key_bytes = random_bytes(24);
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{8}, std::size_t{15}, std::size_t{17}, std::size_t{24}}) {
        EXPECT_EQ(ice_key_set(handle.key, key_bytes.data(), length), ICE_E_KEY_LENGTH) << length;
    }
    EXPECT_EQ(ice_key_set(handle.key, nullptr, 16), ICE_E_NULL);
    EXPECT_EQ(ice_key_set(nullptr, key_bytes.data(), 16), ICE_E_NULL);
    // Refused every time, so the key is still not set.
    Bytes block(8, 0x5a);
    EXPECT_EQ(ice_encrypt_blocks(handle.key, block.data(), block.data(), 8), ICE_E_NOT_SET);
}

// Each refusal leaves the output exactly as it was.
TEST(CInterface, BlockCallsRefuseWithACodeAndWriteNothing) {
    const Handle handle(1);
    const Handle never_set(0);
    const Bytes key_bytes = random_bytes(8);
    ASSERT_EQ(ice_key_set(handle.key, key_bytes.data(), 8), ICE_OK);

    Bytes buffer = random_bytes(64);
    const Bytes before = buffer;
    std::uint8_t* const data = buffer.data();
    struct Case {
        const char* what;
        const ice_key* key;
        const std::uint8_t* in;
        std::uint8_t* out;
        std::size_t length;
        int expected;
    };
    const Case cases[] = {
        {"null key", nullptr, data, data + 32, 32, ICE_E_NULL},
        {"key never set", never_set.key, data, data + 32, 32, ICE_E_NOT_SET},
        {"length not whole blocks", handle.key, data, data + 32, 31, ICE_E_LENGTH},
        {"length of one byte", handle.key, data, data, 1, ICE_E_LENGTH},
        {"null input", handle.key, nullptr, data, 8, ICE_E_NULL},
        {"null output", handle.key, data, nullptr, 8, ICE_E_NULL},
        {"output starts inside input", handle.key, data, data + 8, 16, ICE_E_OVERLAP},
        {"input starts inside output", handle.key, data + 8, data, 16, ICE_E_OVERLAP},
        {"overlap by one byte", handle.key, data, data + 15, 16, ICE_E_OVERLAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ice_encrypt_blocks(c.key, c.in, c.out, c.length), c.expected);
        EXPECT_EQ(ice_decrypt_blocks(c.key, c.in, c.out, c.length), c.expected);
        EXPECT_EQ(buffer, before);
    }
    // Adjacent runs, and an empty one even with null addresses, are fine.
    EXPECT_EQ(ice_encrypt_blocks(handle.key, data, data + 16, 16), ICE_OK);
    EXPECT_EQ(ice_encrypt_blocks(handle.key, nullptr, nullptr, 0), ICE_OK);
}

TEST(CInterface, AForeignHandleIsRefused) {
    // Zeros where a key would be: no live key's magic word.
    alignas(std::max_align_t) std::uint8_t foreign[64] = {};
    auto* key = reinterpret_cast<ice_key*>(foreign);
    std::uint8_t block[8] = {};
    const std::uint8_t key_bytes[8] = {};
    EXPECT_EQ(ice_key_set(key, key_bytes, 8), ICE_E_BAD_KEY);
    EXPECT_EQ(ice_encrypt_blocks(key, block, block, 8), ICE_E_BAD_KEY);
    EXPECT_EQ(ice_decrypt_blocks(key, block, block, 8), ICE_E_BAD_KEY);
    EXPECT_EQ(ice_key_size(key), 0U);
    ice_key_free(key);  // ignored: it was not made by ice_key_new
    EXPECT_TRUE(std::all_of(std::begin(foreign), std::end(foreign), [](auto b) { return b == 0; }));
}

#if !defined(ZQR_SANITIZED) && !defined(__SANITIZE_ADDRESS__)
// Reads freed memory on purpose, which a sanitizer rightly reports; in an ordinary build the
// freed record still holds the word that marks it freed, as long as nothing reused it.
TEST(CInterface, AUseAfterFreeIsRefusedWhileTheMemoryIsUntouched) {
    ice_key* key = nullptr;
    ASSERT_EQ(ice_key_new(&key, 0), ICE_OK);
    const std::uint8_t key_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ice_key_set(key, key_bytes, 8), ICE_OK);
    ice_key_free(key);
    std::uint8_t block[8] = {};
    EXPECT_EQ(ice_encrypt_blocks(key, block, block, 8), ICE_E_BAD_KEY);
    EXPECT_EQ(ice_key_size(key), 0U);
    ice_key_free(key);  // a second free is ignored
}
#endif

TEST(CInterface, ErrorsHaveDistinctSentences) {
    const int codes[] = {ICE_OK,
                         ICE_E_NULL,
                         ICE_E_LEVEL,
                         ICE_E_KEY_LENGTH,
                         ICE_E_LENGTH,
                         ICE_E_OVERLAP,
                         ICE_E_NOT_SET,
                         ICE_E_MEMORY,
                         ICE_E_BAD_KEY,
                         -9,
                         1};
    std::set<std::string> sentences;
    for (const int code : codes) {
        const char* sentence = ice_strerror(code);
        ASSERT_NE(sentence, nullptr);
        EXPECT_GT(std::strlen(sentence), 5U);
        sentences.insert(sentence);
    }
    // The two unknown codes share one sentence.
    EXPECT_EQ(sentences.size(), std::size(codes) - 1);
    EXPECT_STREQ(ice_strerror(ICE_OK), "success");
}

// Registered with ICE_SIMD=portable, which every machine has.
TEST(CInterface, BulkPathFollowsIceSimdAndVersionIsTheProjects) {
    EXPECT_STREQ(ice_bulk_path(), "portable");
    EXPECT_STREQ(ice_version(), ICE_PROJECT_VERSION);
}

}  // namespace
