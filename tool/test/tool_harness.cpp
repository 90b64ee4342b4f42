// The parts of the harness that every platform shares.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tool_harness.hpp"

namespace tool_harness {

const std::vector<std::string>& launcher() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        const std::string joined = ZQR_TOOL_LAUNCHER;
        std::size_t start = 0;
        while (start < joined.size()) {
            const std::size_t bar = std::min(joined.find('|', start), joined.size());
            if (bar > start) {
                split.push_back(joined.substr(start, bar - start));
            }
            start = bar + 1;
        }
        return split;
    }();
    return words;
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace tool_harness
