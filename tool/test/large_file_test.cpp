// SPDX-License-Identifier: BSD-2-Clause
//
// A source past 2 GiB is encrypted whole. Slow (it moves over 2 GiB through the cipher), so it
// carries the CTest label "slow": `ctest -L slow` runs it alone, `ctest -LE slow` skips it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tool_harness.hpp"
#include "vectors.hpp"

namespace {

TEST(LargeFile, SourcePastTwoGibibytesIsEncryptedWhole) {
    const tool_harness::TempDir dir;
    const std::string source = dir / "sparse";
    const std::uint64_t size = (std::uint64_t{1} << 31) + 13;  // one block past 2^31, part full
    {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: zeros cost no disk
        const char hello[] = "Hello, world!";
        ASSERT_EQ(pwrite(fd, hello, 13, static_cast<off_t>(size - 13)), 13);
        close(fd);
    }
    // The output goes through a FIFO, checked as it streams, so it needs no disk either.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto child = tool_harness::spawn(ZQR_ENCRYPT_PATH, {source, fifo});
    const int out = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(out, 0);

    // Every block is the encryption of zeros but the last two, which hold "Hello, world!"
    // and its padding, aligned as the 13-byte known answer since 2^31 is a multiple of 8.
    const auto zero_block = testing_support::from_hex("6707099686f08432");
    const auto tail = testing_support::from_hex("10a542b63d275abac8f3362815e457bb");
    const std::uint64_t padded = size + 3;
    std::vector<std::uint8_t> chunk(1 << 20);
    std::uint64_t offset = 0;
    std::uint64_t mismatches = 0;
    while (true) {
        const ssize_t got = read(out, chunk.data(), chunk.size());
        ASSERT_GE(got, 0);
        if (got == 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i, ++offset) {
            const std::uint8_t expected = offset >= padded - 16 && offset < padded
                                              ? tail[offset - (padded - 16)]
                                              : zero_block[offset % 8];
            mismatches += chunk[static_cast<std::size_t>(i)] != expected ? 1 : 0;
        }
    }
    close(out);
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(offset, padded);
    EXPECT_EQ(mismatches, 0U);
}

}  // namespace
