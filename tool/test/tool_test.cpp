// ZQR_encrypt and ZQR_decrypt run as built, on real files in a temporary folder.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "ice/ice.hpp"
#include "run.hpp"
#include "tool_harness.hpp"
#include "vectors.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::from_hex;
using testing_support::to_hex;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

const std::string ENCRYPT = ZQR_ENCRYPT_PATH;
const std::string DECRYPT = ZQR_DECRYPT_PATH;
const std::string ENCRYPT_USAGE = "ZQR_encrypt <source file> <output file>";
const std::string DECRYPT_USAGE = "ZQR_decrypt <source file> <output file>";

Bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

Bytes zero_padded(Bytes bytes) {
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    return bytes;
}

// The expected output, block by block through the single-block operation.
Bytes crypt_reference(const Bytes& padded, bool decrypt) {
    ice::IceKey* key = ice::create_key(0);
    ice::set_key(key, zqr::BUILTIN_KEY.data());
    Bytes out(padded.size());
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        (decrypt ? ice::decrypt_block : ice::encrypt_block)(key, &padded[i], &out[i]);
    }
    ice::destroy_key(key);
    return out;
}

// --- Known answers -----------------------------------------------------------------------

struct ToolVector {
    Bytes source;
    Bytes output;
};

std::vector<ToolVector> tool_vectors() {
    std::vector<ToolVector> vectors;
    for (const auto& record : testing_support::read_records(ZQR_TESTDATA_DIR "/tool.txt")) {
        vectors.push_back({from_hex(record.at(0)), from_hex(record.at(1))});
    }
    return vectors;
}

void PrintTo(const ToolVector& v, std::ostream* os) {
    *os << "source " << to_hex(v.source);
}

class ToolKnownAnswer : public ::testing::TestWithParam<ToolVector> {};

TEST_P(ToolKnownAnswer, EncryptsFilesAndPipesAndDecryptsBack) {
    const ToolVector& v = GetParam();
    ASSERT_EQ(v.output.size(), (v.source.size() + 7) / 8 * 8);
    const TempDir dir;
    write_file(dir / "source", v.source);

    auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(to_hex(read_file(dir / "out")), to_hex(v.output));

    outcome = run(ENCRYPT, {"/dev/stdin", dir / "piped"}, {.standard_input = v.source});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(to_hex(read_file(dir / "piped")), to_hex(v.output));

    outcome = run(DECRYPT, {dir / "out", dir / "back"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(to_hex(read_file(dir / "back")), to_hex(zero_padded(v.source)));
}

INSTANTIATE_TEST_SUITE_P(Vectors, ToolKnownAnswer, ::testing::ValuesIn(tool_vectors()));

// --- Output for many sizes ---------------------------------------------------------------

TEST(Tool, MatchesBlockByBlockEncryptionForManySizes) {
    const TempDir dir;
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 40; ++size) {
        sizes.push_back(size);
    }
    for (const std::size_t size : {1023U, 4096U, 65535U, 65536U, 65537U, 1048583U, 3145733U}) {
        sizes.push_back(size);
    }
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes source = random_bytes(size, static_cast<std::uint32_t>(size));
        write_file(dir / "source", source);
        const auto encrypted = run(ENCRYPT, {dir / "source", dir / "encrypted"});
        ASSERT_EQ(encrypted.status, 0);
        const Bytes ciphertext = read_file(dir / "encrypted");
        ASSERT_EQ(ciphertext, crypt_reference(zero_padded(source), false));

        const auto decrypted = run(DECRYPT, {dir / "encrypted", dir / "decrypted"});
        ASSERT_EQ(decrypted.status, 0);
        ASSERT_EQ(read_file(dir / "decrypted"), zero_padded(source));
    }
}

TEST(Tool, LargePipeIsReadToItsEnd) {
    const TempDir dir;
    const Bytes source = random_bytes((5 << 20) + 3, 99);
    const auto outcome = run(ENCRYPT, {"/dev/stdin", dir / "out"}, {.standard_input = source});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out"), crypt_reference(zero_padded(source), false));
}

TEST(Tool, DecryptInvertsEncryptedRandomBlocks) {
    const TempDir dir;
    const Bytes ciphertext = random_bytes(8000, 5);
    write_file(dir / "ciphertext", ciphertext);
    const auto outcome = run(DECRYPT, {dir / "ciphertext", dir / "plain"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "plain"), crypt_reference(ciphertext, true));
}

TEST(Tool, LongerExistingOutputIsReplacedWhole) {
    const TempDir dir;
    write_file(dir / "source", Bytes{0x41});
    write_file(dir / "out", Bytes(1000, 0x77));
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(to_hex(read_file(dir / "out")), "30ed03955066b7e0");
}

// --- Messages and statuses ---------------------------------------------------------------

TEST(Tool, WrongArgumentCountPrintsUsageAndCreatesNothing) {
    const TempDir dir;
    write_file(dir / "a", Bytes{1, 2, 3});
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {dir / "a"}, {dir / "a", dir / "b", dir / "c"}, {dir / "a", dir / "b", dir / "c", "d"}};
    for (const auto& [tool, usage] :
         {std::pair{ENCRYPT, ENCRYPT_USAGE}, {DECRYPT, DECRYPT_USAGE}}) {
        for (const auto& args : argument_lists) {
            const auto outcome = run(tool, args);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.output, usage);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Tool, UnopenableSourceIsNotFoundAndOutputUntouched) {
    const TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "existing", Bytes{9, 9});
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        for (const std::string& source :
             {dir / "missing", std::string(), dir / "folder", dir / "missing/deeper"}) {
            SCOPED_TRACE(tool);
            SCOPED_TRACE(source);
            auto outcome = run(tool, {source, dir / "new"});
            EXPECT_EQ(outcome.status, 255);
            EXPECT_EQ(outcome.output, "File not found: " + source);
            EXPECT_FALSE(fs::exists(dir / "new"));

            outcome = run(tool, {source, dir / "existing"});
            EXPECT_EQ(outcome.status, 255);
            EXPECT_EQ(read_file(dir / "existing"), (Bytes{9, 9}));
        }
    }
}

TEST(Tool, UnreadableSourceIsNotFoundWhenNotRoot) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    const TempDir dir;
    write_file(dir / "secret", Bytes{1});
    fs::permissions(dir / "secret", fs::perms::none);
    const auto outcome = run(ENCRYPT, {dir / "secret", dir / "out"});
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.output, "File not found: " + dir / "secret");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Tool, SameFileHoweverSpelledIsRefusedAndLeftAlone) {
    const TempDir dir;
    const Bytes original = random_bytes(20, 3);
    write_file(dir / "data", original);
    fs::create_hard_link(dir / "data", dir / "hard");
    fs::create_symlink(dir / "data", dir / "soft");
    fs::create_directory(dir / "sub");
    const std::string dotted = (dir.path() / "sub" / ".." / "data").string();
    // Any open for writing, even one that writes nothing, ends in IN_CLOSE_WRITE.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "data").c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        for (const std::string& output : {dir / "data", dotted, dir / "hard", dir / "soft"}) {
            SCOPED_TRACE(tool);
            SCOPED_TRACE(output);
            const auto outcome = run(tool, {dir / "data", output});
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.output, "Source and output are the same file: " + output);
            EXPECT_EQ(read_file(dir / "data"), original);
            EXPECT_TRUE(fs::is_symlink(dir / "soft"));
        }
    }
    // Relative to the working directory, as typed.
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir.path());
    const auto outcome = run(ENCRYPT, {"data", "./data"});
    fs::current_path(cwd);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Source and output are the same file: ./data");
    EXPECT_EQ(read_file(dir / "data"), original);

    char event[4096];
    EXPECT_LT(read(watch, event, sizeof event), 0) << "the source was opened for writing";
    close(watch);
}

TEST(Tool, UnwritableOutputIsReportedAndSourceUntouched) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    fs::create_directory(dir / "folder");
    for (const std::string& output : {dir / "missing/out", dir / "folder"}) {
        const auto outcome = run(ENCRYPT, {dir / "source", output});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + output);
        EXPECT_EQ(read_file(dir / "source"), (Bytes{1, 2, 3}));
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
    }
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const auto outcome = run(ENCRYPT, {dir / "source", dir / "locked/out"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "locked/out");
    }
}

TEST(Tool, FullDeviceIsAWriteFailureAndSurvives) {
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const TempDir dir;
    write_file(dir / "source", random_bytes(96, 1));
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        const auto outcome = run(tool, {dir / "source", "/dev/full"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: /dev/full");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// /proc/self/mem opens and claims to be an empty regular file, but reading it at offset 0
// fails: a dependable read error.
TEST(Tool, ReadErrorIsReportedAndOutputRemoved) {
    const TempDir dir;
    write_file(dir / "out", Bytes(64, 1));
    const auto outcome = run(ENCRYPT, {"/proc/self/mem", dir / "out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: /proc/self/mem");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Tool, ProcFilesThatReportNoSizeAreReadWhole) {
    const TempDir dir;
    const auto outcome = run(ENCRYPT, {"/proc/self/maps", dir / "out"});
    ASSERT_EQ(outcome.status, 0);
    EXPECT_GT(fs::file_size(dir / "out"), 0U);
    EXPECT_EQ(fs::file_size(dir / "out") % 8, 0U);
}

TEST(Tool, DecryptRefusesALengthThatIsNotWholeBlocks) {
    const TempDir dir;
    for (const std::size_t size : {1U, 7U, 9U, 15U}) {
        write_file(dir / "odd", Bytes(size, 0));
        write_file(dir / "out", Bytes(5, 5));
        const auto outcome = run(DECRYPT, {dir / "odd", dir / "out"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Not an encrypted file: " + dir / "odd");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    const auto piped = run(DECRYPT, {"/dev/stdin", dir / "out"}, {.standard_input = Bytes(12)});
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.output, "Not an encrypted file: /dev/stdin");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Address-space limits and the sanitizers' shadow memory do not mix.
#if defined(__SANITIZE_ADDRESS__) || defined(ZQR_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

TEST(Tool, ExhaustedMemoryIsReportedAndOutputRemoved) {
    if (SANITIZED) {
        GTEST_SKIP() << "address-space limit skipped under the sanitizers";
    }
    const TempDir dir;
    const std::string source = dir / "sparse";
    {
        const Bytes marker{1};
        write_file(source, marker);
        fs::resize_file(source, std::uintmax_t{1} << 30);
    }
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        write_file(dir / "out", Bytes(3, 3));
        const auto outcome = run(tool, {source, dir / "out"},
                                 {.standard_input = {}, .address_space_limit = rlim_t{256} << 20});
        EXPECT_EQ(outcome.status, 2) << tool;
        EXPECT_EQ(outcome.output, "Out of memory");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

}  // namespace
