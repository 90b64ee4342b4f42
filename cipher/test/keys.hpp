// SPDX-License-Identifier: BSD-2-Clause
//
// Keys that release themselves, and random test data whose seed is printed for replay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>

#include "ice/ice.hpp"
#include "vectors.hpp"

namespace testing_support {

// Lets std::unique_ptr release a key through ice::destroy_key, so each KeyPtr a test holds is
// destroyed when the pointer ends.
struct KeyDeleter {
    void operator()(ice::IceKey* key) const { ice::destroy_key(key); }
};
using KeyPtr = std::unique_ptr<ice::IceKey, KeyDeleter>;

// Returns an empty pointer when create_key gives null, and set_key is then skipped. Only the data
// pointer is passed on, so key_bytes must hold at least key_length(level) bytes.
inline KeyPtr make_key(std::int32_t level, const Bytes& key_bytes) {
    KeyPtr key(ice::create_key(level));
    if (key) {
        ice::set_key(key.get(), key_bytes.data());
    }
    return key;
}

// Levels of 1 or less count as one 8-byte unit: level 0 needs 8 bytes, level 2 needs 16.
inline std::size_t key_length(std::int32_t level) {
    return 8 * static_cast<std::size_t>(std::max(level, 1));
}

// ICE_TEST_SEED fixes the seed.
inline std::mt19937_64& rng() {
    // Built once, on the first call. The printed seed lets a failing run be replayed by setting
    // ICE_TEST_SEED; a value strtoull cannot parse gives seed 0.
    static std::mt19937_64 engine = [] {
        const char* fixed = std::getenv("ICE_TEST_SEED");
        const std::uint64_t seed =
            fixed != nullptr ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
        std::cout << "ICE_TEST_SEED=" << seed << '\n';
        return std::mt19937_64(seed);
    }();
    return engine;
}

inline Bytes random_bytes(std::size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) {
        // Keeps the low 8 bits of each 64-bit draw.
        byte = static_cast<std::uint8_t>(rng()());
    }
    return bytes;
}

}  // namespace testing_support
