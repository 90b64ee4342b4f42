// SPDX-License-Identifier: BSD-2-Clause
//
// ZQR_encrypt and ZQR_decrypt run as built, on real files in a temporary folder: what every
// platform must do alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "expected.hpp"
#include "run.hpp"
#include "tool_harness.hpp"
#include "vectors.hpp"

namespace {

namespace fs = std::filesystem;
using expected::DECRYPT;
using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using expected::zero_padded;
using testing_support::to_hex;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

const std::string ENCRYPT_USAGE = "ZQR_encrypt <source file> <output file>";
const std::string DECRYPT_USAGE = "ZQR_decrypt <source file> <output file>";

// --- Known answers -----------------------------------------------------------------------

class ToolKnownAnswer : public ::testing::TestWithParam<expected::ToolVector> {};

TEST_P(ToolKnownAnswer, EncryptsAndDecryptsBack) {
    const expected::ToolVector& v = GetParam();
    // Checks the vector before the tool runs: its output must be the source rounded up to whole
    // eight-byte blocks. For example, 13 source bytes give (13 + 7) / 8 * 8 = 16, and an empty
    // source gives 0.
    ASSERT_EQ(v.output.size(), (v.source.size() + 7) / 8 * 8);
    const TempDir dir;
    write_file(dir / "source", v.source);

    auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    // A successful run is expected to print nothing at all.
    EXPECT_EQ(outcome.output, "");
    // Compared as hex, so a mismatch shows the differing bytes readably in the failure message.
    EXPECT_EQ(to_hex(read_file(dir / "out")), to_hex(v.output));

    outcome = run(DECRYPT, {dir / "out", dir / "back"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    // Decryption gives back the source with zeros appended up to the block size, not the source
    // alone, because the encrypted length is always a multiple of eight.
    EXPECT_EQ(to_hex(read_file(dir / "back")), to_hex(zero_padded(v.source)));
}

// One test per vector that tool_vectors returns.
INSTANTIATE_TEST_SUITE_P(Vectors, ToolKnownAnswer, ::testing::ValuesIn(expected::tool_vectors()));

// --- Output for many sizes ---------------------------------------------------------------

// Small sizes, and sizes around the stream's chunks: one chunk, a whole turn of the chunks, and
// one more, each at a chunk boundary and just off it.
std::vector<std::size_t> interesting_sizes() {
    // Sizes 0 to 40 cover empty input, every partial block and several whole blocks. Around each
    // boundary, minus eight and plus eight end a whole block away from it, minus seven and plus
    // seven leave a partial block, and minus one and plus one are a single byte away.
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 40; ++size) {
        sizes.push_back(size);
    }
    for (const std::size_t chunks : {std::size_t{1}, zqr::CHUNK_COUNT, zqr::CHUNK_COUNT + 1}) {
        const std::size_t boundary = chunks * zqr::CHUNK_BYTES;
        for (const std::size_t size : {boundary - 8, boundary - 7, boundary - 1, boundary,
                                       boundary + 1, boundary + 7, boundary + 8}) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

TEST(Tool, MatchesBlockByBlockForSizesAroundEveryBoundary) {
    // One folder serves every size, so from the second size on each run also replaces the files
    // the previous size left.
    const TempDir dir;
    for (const std::size_t size : interesting_sizes()) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The size is also passed as the second argument, so each size gets content of its own.
        const Bytes source = random_bytes(size, static_cast<std::uint32_t>(size));
        write_file(dir / "source", source);
        ASSERT_EQ(run(ENCRYPT, {dir / "source", dir / "encrypted"}).status, 0);
        const Bytes ciphertext = read_file(dir / "encrypted");
        ASSERT_EQ(ciphertext.size(), zero_padded(source).size());
        // ASSERT_TRUE on == reports only the message on failure, not both buffers, which can span
        // several chunks.
        ASSERT_TRUE(ciphertext == encrypted(source)) << "ciphertext differs";

        ASSERT_EQ(run(DECRYPT, {dir / "encrypted", dir / "decrypted"}).status, 0);
        ASSERT_TRUE(read_file(dir / "decrypted") == zero_padded(source)) << "round trip differs";
    }
}

// The bytes that text-mode I/O changes or stops at: CR, LF and 0x1A (end of file to MS-DOS).
TEST(Tool, TextControlBytesPassUnchanged) {
    const TempDir dir;
    Bytes source;
    // 3000 repeats of seven bytes give 21000 bytes. CR and LF appear in both orders, and 0x1A
    // appears before and after a zero, so both line-end translation and an early stop at end of
    // file would change the result.
    for (int i = 0; i < 3000; ++i) {
        for (const int byte : {0x0d, 0x0a, 0x1a, 0x0a, 0x0d, 0x00, 0x1a}) {
            source.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    write_file(dir / "text", source);
    ASSERT_EQ(run(ENCRYPT, {dir / "text", dir / "encrypted"}).status, 0);
    EXPECT_TRUE(read_file(dir / "encrypted") == encrypted(source));
    ASSERT_EQ(run(DECRYPT, {dir / "encrypted", dir / "decrypted"}).status, 0);
    EXPECT_TRUE(read_file(dir / "decrypted") == zero_padded(source));
    // The same bytes as ciphertext.
    const Bytes blocks(source.begin(), source.begin() + std::ptrdiff_t{8} * 2000);
    write_file(dir / "blocks", blocks);
    ASSERT_EQ(run(DECRYPT, {dir / "blocks", dir / "plain"}).status, 0);
    EXPECT_TRUE(read_file(dir / "plain") == expected::crypted(blocks, zqr::Direction::decrypt));
}

TEST(Tool, NamesBeyondAsciiWorkAndArePrintedAsTyped) {
    const TempDir dir;
    // The source and output names hold non-ASCII letters and a space; the tool must create and
    // open them under exactly these names.
    const std::string source = dir / "日本.txt";
    const std::string output = dir / "Ünïcødé ✓.zqr";
    write_file(source, Bytes{1, 2, 3});
    auto outcome = run(ENCRYPT, {source, output});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(output), encrypted(Bytes{1, 2, 3}));
    // Both names must come back exactly as written. The expected order follows their UTF-8 bytes,
    // where Ü (0xC3) comes before 日 (0xE6).
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Ünïcødé ✓.zqr", "日本.txt"}));

    const std::string missing = dir / "見つからない";
    outcome = run(DECRYPT, {missing, output});
    EXPECT_EQ(outcome.status, expected::NOT_FOUND_STATUS);
    // The missing name must be echoed byte for byte as it was given.
    EXPECT_EQ(outcome.output, "File not found: " + missing);
    // Decrypting into the existing source file replaces it. The two paths name different files
    // here, so the same-file refusal does not apply.
    outcome = run(DECRYPT, {output, source});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(source), zero_padded(Bytes{1, 2, 3}));
}

TEST(Tool, DecryptInvertsEncryptedRandomBlocks) {
    const TempDir dir;
    // 8000 bytes are 1000 whole blocks; any bytes of such a length are accepted as ciphertext.
    const Bytes ciphertext = random_bytes(8000, 5);
    write_file(dir / "ciphertext", ciphertext);
    const auto outcome = run(DECRYPT, {dir / "ciphertext", dir / "plain"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "plain"), expected::crypted(ciphertext, zqr::Direction::decrypt));
}

TEST(Tool, ExistingOutputIsReplacedWholeAndNothingElseIsLeft) {
    const TempDir dir;
    write_file(dir / "source", Bytes{0x41});
    write_file(dir / "out", Bytes(1000, 0x77));
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    // A one-byte source becomes one eight-byte block, so the 1000-byte old file must shrink to
    // exactly that block.
    EXPECT_EQ(to_hex(read_file(dir / "out")), "30ed03955066b7e0");
    // Only the two named files remain, so no temporary file was left beside the output.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out", "source"}));
}

// --- Messages and statuses ---------------------------------------------------------------

TEST(Tool, WrongArgumentCountPrintsUsageAndCreatesNothing) {
    const TempDir dir;
    write_file(dir / "a", Bytes{1, 2, 3});
    // Lists of 0, 1, 3 and 4 arguments; two is the only count that runs.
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
    // Only "a" remains, so no list created "b" or any other file.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a"}));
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
            EXPECT_EQ(outcome.status, expected::NOT_FOUND_STATUS);
            EXPECT_EQ(outcome.output, "File not found: " + source);
            EXPECT_FALSE(fs::exists(dir / "new"));

            outcome = run(tool, {source, dir / "existing"});
            EXPECT_EQ(outcome.status, expected::NOT_FOUND_STATUS);
            // When the output already exists, it must keep its two bytes.
            EXPECT_EQ(read_file(dir / "existing"), (Bytes{9, 9}));
        }
    }
}

TEST(Tool, SameFileAnySpellingIsRefusedAndNothingIsCreated) {
    const TempDir dir;
    const Bytes original = random_bytes(20, 3);
    write_file(dir / "data", original);
    fs::create_hard_link(dir / "data", dir / "hard");
    fs::create_directory(dir / "sub");
    // Three spellings of one file: plain, through a ".." step, and through a hard link with a
    // different name. The check must therefore compare the files themselves, not the text of their
    // paths.
    std::vector<std::string> spellings = {dir / "data", dir / "sub/../data", dir / "hard"};
#ifdef _WIN32
    // Windows spells one file in more ways: backslashes or slashes, in any case.
    std::string other = tool_harness::utf8_path(dir.path() / "DATA");
    // Slashes instead of backslashes, with the name in upper case.
    std::replace(other.begin(), other.end(), '\\', '/');
    spellings.push_back(other);
#endif
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        for (const std::string& output : spellings) {
            SCOPED_TRACE(tool);
            SCOPED_TRACE(output);
            const auto outcome = run(tool, {dir / "data", output});
            EXPECT_EQ(outcome.status, 2);
            // The message echoes the output as it was typed, not a resolved path.
            EXPECT_EQ(outcome.output, "Source and output are the same file: " + output);
            EXPECT_EQ(read_file(dir / "data"), original);
        }
    }
    // Relative to the working directory, as typed.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is restored right after the run,
    // before any check.
    fs::current_path(dir.path());
    const auto outcome = run(ENCRYPT, {"data", "./data"});
    fs::current_path(cwd);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Source and output are the same file: ./data");
    EXPECT_EQ(read_file(dir / "data"), original);
    // "sub" and the link remain, and nothing was added beside the data.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"data", "hard", "sub"}));
}

TEST(Tool, UnwritableOutputIsReportedAndNothingIsLeft) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    fs::create_directory(dir / "folder");
    // Outputs that cannot be written: a path in a missing folder, an existing folder, and an empty
    // name.
    for (const std::string& output : {dir / "missing/out", dir / "folder", std::string()}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir / "source", output});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + output);
        EXPECT_EQ(read_file(dir / "source"), (Bytes{1, 2, 3}));
        // Even when the output names the folder, nothing may be written inside it.
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "source"}));
}

TEST(Tool, DecryptRefusesPartialBlocksAndKeepsTheExistingOutput) {
    const TempDir dir;
    const Bytes existing = random_bytes(24, 8);
    // Lengths that are not multiples of eight, both below one block and between one and two
    // blocks.
    for (const std::size_t size : {1U, 7U, 9U, 15U}) {
        SCOPED_TRACE(size);
        write_file(dir / "odd", Bytes(size, 0));
        write_file(dir / "out", existing);
        auto outcome = run(DECRYPT, {dir / "odd", dir / "out"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Not an encrypted file: " + dir / "odd");
        // The length is checked before the output is touched, so an existing output keeps its
        // bytes and a new one is never made.
        EXPECT_EQ(read_file(dir / "out"), existing);

        outcome = run(DECRYPT, {dir / "odd", dir / "new"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Not an encrypted file: " + dir / "odd");
        EXPECT_FALSE(fs::exists(dir / "new"));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"odd", "out"}));
}

// The same-file check comes first, then the length, then the output.
TEST(Tool, DecryptMessagesKeepTheirOrder) {
    const TempDir dir;
    write_file(dir / "odd", Bytes(5, 1));
    // A five-byte file given as both source and output is reported as the same file, not as having
    // a bad length.
    auto outcome = run(DECRYPT, {dir / "odd", dir / "odd"});
    EXPECT_EQ(outcome.output, "Source and output are the same file: " + dir / "odd");
    // With an unwritable output, the bad length is still reported first, not the write failure.
    outcome = run(DECRYPT, {dir / "odd", dir / "missing/out"});
    EXPECT_EQ(outcome.output, "Not an encrypted file: " + dir / "odd");
    EXPECT_EQ(outcome.status, 2);
}

}  // namespace
