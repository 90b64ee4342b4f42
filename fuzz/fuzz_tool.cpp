// SPDX-License-Identifier: BSD-2-Clause
//
// The tools' run on a source file made of the fuzzer's bytes, streamed in chunks of a few blocks
// so that the input crosses chunk boundaries and the hand-over between the threads, or of a bulk
// path's step and around it: the ciphertext equals block-by-block encryption, and decrypting it
// gives the zero-padded source.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ice/ice.hpp"
#include "run.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder for the run's files, removed when the fuzzer exits.
struct WorkDir {
    WorkDir() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base != nullptr ? base : "/tmp") + "/fuzz_tool-XXXXXX";
        check(mkdtemp(path.data()) != nullptr);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir() {
        for (const char* name : {"/source", "/encrypted", "/decrypted"}) {
            std::remove((path + name).c_str());
        }
        rmdir(path.c_str());
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDir workdir;
    const std::string& dir = workdir.path;
    const std::string source = dir + "/source";
    const std::string encrypted = dir + "/encrypted";
    const std::string decrypted = dir + "/decrypted";
    {
        std::ofstream file(source, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        check(static_cast<bool>(file));
    }
    // Blocks a chunk, chosen by the input: one to eight, so that every split gets tried, and
    // around the bulk paths' steps (AVX2 24 blocks, AVX-512 32, the GFNI paths 64 and 128), so
    // that each vector path runs whole steps and the gather paths take what is left of them.
    constexpr std::size_t CHUNK_BLOCKS[] = {1,  2,  3,  4,  5,  6,  7,   8,
                                            23, 24, 25, 33, 64, 65, 128, 131};
    const std::size_t chunk_bytes =
        8 * CHUNK_BLOCKS[size == 0 ? 0U : data[0] % std::size(CHUNK_BLOCKS)];
    const char* encrypt_args[] = {"ZQR_encrypt", source.c_str(), encrypted.c_str()};
    check(zqr::run(3, encrypt_args, zqr::Direction::encrypt, "usage", chunk_bytes) ==
          zqr::STATUS_OK);
    std::vector<std::uint8_t> padded(data, data + size);
    padded.resize((size + 7) / 8 * 8, 0);
    std::vector<std::uint8_t> expected(padded.size());
    ice::IceKey* key = ice::create_key(0);
    ice::set_key(key, zqr::BUILTIN_KEY.data());
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        ice::encrypt_block(key, &padded[i], &expected[i]);
    }
    ice::destroy_key(key);
    check(read_all(encrypted) == expected);

    const char* decrypt_args[] = {"ZQR_decrypt", encrypted.c_str(), decrypted.c_str()};
    check(zqr::run(3, decrypt_args, zqr::Direction::decrypt, "usage", chunk_bytes) ==
          zqr::STATUS_OK);
    check(read_all(decrypted) == padded);

    // Decrypting arbitrary bytes either refuses a partial block, keeping the previous output,
    // or round-trips.
    const char* raw_args[] = {"ZQR_decrypt", source.c_str(), decrypted.c_str()};
    const int status = zqr::run(3, raw_args, zqr::Direction::decrypt, "usage", chunk_bytes);
    check(size % 8 == 0 ? status == zqr::STATUS_OK : status == zqr::STATUS_FAILED);
    if (size % 8 != 0) {
        check(read_all(decrypted) == padded);
    }
    return 0;
}
