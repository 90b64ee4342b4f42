// SPDX-License-Identifier: BSD-2-Clause
//
// The parts of the harness that every platform shares.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "tool_harness.hpp"

namespace tool_harness {
namespace {

// Holds the harness code common to every platform: splitting the launcher command, converting
// between UTF-8 strings and file system paths, listing and removing a temporary folder, and
// reading and writing whole files. Paths come in as UTF-8 and go through native_path; names and
// paths handed back go through utf8_path, so callers only ever see UTF-8.
std::vector<std::string> split_at_bars(std::string_view joined) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < joined.size()) {
        // When no bar is left, find returns npos and min clamps it to the end, so the last word
        // runs to the end of the string.
        const std::size_t bar = std::min(joined.find('|', start), joined.size());
        // Empty pieces are dropped, so "a||b|" gives {"a", "b"} and an empty string gives no
        // words.
        if (bar > start) {
            words.emplace_back(joined.substr(start, bar - start));
        }
        start = bar + 1;
    }
    return words;
}

}  // namespace

const std::vector<std::string>& launcher() {
    // Split once, on the first call, and shared after that.
    static const std::vector<std::string> words = split_at_bars(ZQR_TOOL_LAUNCHER);
    return words;
}

std::filesystem::path native_path(const std::string& utf8) {
    // The bytes are read as char8_t so the path takes them as UTF-8, not in the narrow locale
    // encoding.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return {reinterpret_cast<const char*>(utf8.data()), utf8.size()};
}

std::vector<std::string> TempDir::names() const {
    return names_in(utf8_path(path_));
}

std::vector<std::string> TempDir::names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(native_path(folder))) {
        names.push_back(utf8_path(entry.path().filename()));
    }
    // The order of directory_iterator is unspecified, so names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; if removal fails, the folder
    // stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(native_path(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open also leaves the stream failed, so this one check covers opening
    // and writing.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes read_file(const std::string& path) {
    std::ifstream file(native_path(path), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace tool_harness
