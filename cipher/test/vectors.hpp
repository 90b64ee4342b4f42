// SPDX-License-Identifier: BSD-2-Clause
//
// Reading the plain-text known-answer files: one record per line, fields separated by blanks,
// lines starting with '#' are comments.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// "-" stands for no bytes at all.
inline Bytes from_hex(const std::string& hex) {
    if (hex == "-") {
        return {};
    }
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length: " + hex);
    }
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

inline std::string to_hex(const Bytes& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

// The records of a vector file, each split into its fields.
inline std::vector<std::vector<std::string>> read_records(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<std::vector<std::string>> records;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> record;
        for (std::string field; fields >> field;) {
            record.push_back(field);
        }
        if (!record.empty()) {
            records.push_back(record);
        }
    }
    return records;
}

// A known answer of the cipher: a key of some level and a plaintext of whole blocks, with its
// ciphertext.
struct CipherVector {
    std::int32_t level;
    Bytes key;
    Bytes plaintext;
    Bytes ciphertext;
};

// Records of four fields: level, key, plaintext, ciphertext.
inline std::vector<CipherVector> read_cipher_vectors(const std::string& path) {
    std::vector<CipherVector> vectors;
    for (const auto& record : read_records(path)) {
        vectors.push_back({std::stoi(record.at(0)), from_hex(record.at(1)), from_hex(record.at(2)),
                           from_hex(record.at(3))});
    }
    return vectors;
}

// Readable parameters in test names and failures (the default prints raw object bytes,
// padding included).
inline void PrintTo(const CipherVector& v, std::ostream* os) {
    *os << "level " << v.level << " key " << to_hex(v.key) << ", " << v.plaintext.size() / 8
        << (v.plaintext.size() == 8 ? " block " + to_hex(v.plaintext) : " blocks");
}

}  // namespace testing_support
