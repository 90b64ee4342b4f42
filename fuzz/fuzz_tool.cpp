// The tools' run on a source file made of the fuzzer's bytes: the ciphertext has the padded
// length, and decrypting it gives the zero-padded source back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    const char* encrypt_args[] = {"ZQR_encrypt", source.c_str(), encrypted.c_str()};
    check(zqr::run(3, encrypt_args, zqr::Direction::encrypt, "usage") == zqr::STATUS_OK);
    const std::size_t padded = (size + 7) / 8 * 8;
    check(read_all(encrypted).size() == padded);

    const char* decrypt_args[] = {"ZQR_decrypt", encrypted.c_str(), decrypted.c_str()};
    check(zqr::run(3, decrypt_args, zqr::Direction::decrypt, "usage") == zqr::STATUS_OK);
    std::vector<std::uint8_t> expected(data, data + size);
    expected.resize(padded, 0);
    check(read_all(decrypted) == expected);

    // Decrypting arbitrary bytes either refuses a partial block or round-trips.
    const char* raw_args[] = {"ZQR_decrypt", source.c_str(), decrypted.c_str()};
    const int status = zqr::run(3, raw_args, zqr::Direction::decrypt, "usage");
    check(size % 8 == 0 ? status == zqr::STATUS_OK : status == zqr::STATUS_FAILED);
    if (size % 8 != 0) {
        check(access(decrypted.c_str(), F_OK) != 0);
    }
    return 0;
}
