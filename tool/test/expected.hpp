// SPDX-License-Identifier: BSD-2-Clause
//
// What the tools should produce, computed independently of them: block by block through the
// cipher's single-block operations.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "ice/ice.hpp"
#include "run.hpp"
#include "tool_harness.hpp"
#include "vectors.hpp"

namespace expected {

using tool_harness::Bytes;

inline const std::string ENCRYPT = ZQR_ENCRYPT_PATH;
inline const std::string DECRYPT = ZQR_DECRYPT_PATH;

// The tools' status -1 as a parent sees it: 255 on POSIX, 0xFFFFFFFF (-1 as an int) on Windows.
#ifdef _WIN32
inline constexpr int NOT_FOUND_STATUS = -1;
#else
inline constexpr int NOT_FOUND_STATUS = 255;
#endif

inline Bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

inline Bytes zero_padded(Bytes bytes) {
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    return bytes;
}

// The tools' result for `source`: padded, then every block on its own under BUILTIN_KEY.
inline Bytes crypted(const Bytes& source, zqr::Direction direction) {
    const Bytes padded = zero_padded(source);
    ice::IceKey* key = ice::create_key(0);
    ice::set_key(key, zqr::BUILTIN_KEY.data());
    Bytes out(padded.size());
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        (direction == zqr::Direction::decrypt ? ice::decrypt_block : ice::encrypt_block)(
            key, &padded[i], &out[i]);
    }
    ice::destroy_key(key);
    return out;
}

inline Bytes encrypted(const Bytes& source) {
    return crypted(source, zqr::Direction::encrypt);
}

// Known answers for the whole tool: a source and the output it must give.
struct ToolVector {
    Bytes source;
    Bytes output;
};

inline std::vector<ToolVector> tool_vectors() {
    std::vector<ToolVector> vectors;
    for (const auto& record : testing_support::read_records(ZQR_TESTDATA_DIR "/tool.txt")) {
        vectors.push_back(
            {testing_support::from_hex(record.at(0)), testing_support::from_hex(record.at(1))});
    }
    return vectors;
}

inline void PrintTo(const ToolVector& v, std::ostream* os) {
    *os << "source " << testing_support::to_hex(v.source);
}

}  // namespace expected
