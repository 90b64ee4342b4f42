// SPDX-License-Identifier: BSD-2-Clause
//
// A source past 4 GiB goes through both tools whole, on every target: 32-bit ones included, where
// a file offset that lost its upper bits would show as data in the wrong place. Slow (it moves
// over 8 GiB through the cipher), so it carries the CTest label "slow": `ctest -L slow` runs it
// alone, `ctest -LE slow` skips it.
//
// Nothing of the size touches the disk: the source is sparse, and each tool's output streams
// through a FIFO that the test checks as it comes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "expected.hpp"
#include "ice/ice.hpp"
#include "run.hpp"
#include "tool_harness.hpp"
#include "vectors.hpp"

// Offsets past 2 GiB reach the sparse source's far ends only through a 64-bit off_t.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

using tool_harness::Bytes;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// A sparse source: zeros, except for islands of random bytes.
struct Island {
    std::uint64_t offset;
    Bytes bytes;
};

struct SparseSource {
    std::uint64_t size;
    std::vector<Island> islands;  // in order, apart from one another
};

// 4 GiB + 13 bytes, with data at the start, across 2^31 (where a signed 32-bit offset turns
// negative) and from just before 2^32 (where an unsigned one wraps) to the end.
SparseSource past_four_gibibytes() {
    const std::uint64_t size = 4 * GiB + 13;
    return {size,
            {{0, expected::random_bytes(4099, 1)},
             {2 * GiB - 4096, expected::random_bytes(8192, 2)},
             {4 * GiB - 4096, expected::random_bytes(4096 + 13, 3)}}};
}

// What the tools' output must hold, made block by block with the cipher's single-block
// operations. A block that meets no island is all zeros, and so is its encryption, known once.
class Reference {
  public:
    Reference(const SparseSource& source, bool encrypted) : source_(source), encrypted_(encrypted) {
        key_ = ice::create_key(0);
        ice::set_key(key_, zqr::BUILTIN_KEY.data());
        std::uint8_t zero_block[8] = {};
        if (encrypted_) {
            const std::uint8_t zeros[8] = {};
            ice::encrypt_block(key_, zeros, zero_block);
        }
        // Room for the longest read at any phase of the 8-byte period.
        pattern_.resize(MAX_READ + 8);
        for (std::size_t i = 0; i < pattern_.size(); ++i) {
            pattern_[i] = zero_block[i % 8];
        }
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    ~Reference() { ice::destroy_key(key_); }

    // The output's length: the source's, extended to whole blocks.
    std::uint64_t size() const { return (source_.size + 7) / 8 * 8; }

    // The first 8 bytes of the all-zero pattern: the output of a block of zeros.
    Bytes zero_block() const { return {pattern_.begin(), pattern_.begin() + 8}; }

    // Whether `data`, at `offset` in the output, holds what it must. At most MAX_READ bytes.
    bool matches(std::uint64_t offset, const std::uint8_t* data, std::size_t size) const {
        while (size > 0) {
            const std::uint64_t block = offset / 8;
            const auto within = static_cast<std::size_t>(offset % 8);
            std::size_t length = 0;
            if (const Island* island = island_at(block)) {
                // One block of an island, block by block through the cipher.
                const Bytes expected = expected_block(block, *island);
                length = std::min(size, std::size_t{8} - within);
                if (std::memcmp(data, expected.data() + within, length) != 0) {
                    return false;
                }
            } else {
                // Zeros up to the next island's first block, or to the end of `data`.
                const std::uint64_t next = next_island_block(block) * 8;
                length = static_cast<std::size_t>(std::min<std::uint64_t>(size, next - offset));
                if (std::memcmp(data, pattern_.data() + within, length) != 0) {
                    return false;
                }
            }
            data += length;
            size -= length;
            offset += length;
        }
        return true;
    }

    static constexpr std::size_t MAX_READ = std::size_t{1} << 20;

  private:
    static std::uint64_t first_block(const Island& island) { return island.offset / 8; }
    static std::uint64_t end_block(const Island& island) {
        return (island.offset + island.bytes.size() + 7) / 8;
    }

    const Island* island_at(std::uint64_t block) const {
        for (const Island& island : source_.islands) {
            if (block >= first_block(island) && block < end_block(island)) {
                return &island;
            }
        }
        return nullptr;
    }

    std::uint64_t next_island_block(std::uint64_t block) const {
        for (const Island& island : source_.islands) {
            if (first_block(island) > block) {
                return first_block(island);
            }
        }
        return UINT64_MAX / 8;
    }

    Bytes expected_block(std::uint64_t block, const Island& island) const {
        std::uint8_t plain[8] = {};
        for (std::size_t i = 0; i < 8; ++i) {
            const std::uint64_t at = block * 8 + i;
            if (at >= island.offset && at - island.offset < island.bytes.size()) {
                plain[i] = island.bytes[static_cast<std::size_t>(at - island.offset)];
            }
        }
        Bytes out(plain, plain + 8);
        if (encrypted_) {
            ice::encrypt_block(key_, plain, out.data());
        }
        return out;
    }

    const SparseSource& source_;
    const bool encrypted_;
    ice::IceKey* key_ = nullptr;
    Bytes pattern_;
};

// Reads a FIFO to its end, checking every byte against `reference`, and hands each piece on to
// `forward` when that is an open descriptor. What cannot be forwarded any more is still read and
// checked, so that the writer never blocks.
struct Checked {
    std::uint64_t length = 0;          // bytes read
    std::uint64_t first_mismatch = 0;  // offset of the first piece that differed,
    bool mismatched = false;           // if one did
    bool read_failed = false;
};

Checked check_stream(const std::string& fifo, const Reference& reference, int forward = -1) {
    Checked checked;
    const int in = open(fifo.c_str(), O_RDONLY);
    if (in < 0) {
        checked.read_failed = true;
        return checked;
    }
    std::vector<std::uint8_t> piece(Reference::MAX_READ);
    while (true) {
        const ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            checked.read_failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        if (!checked.mismatched && !reference.matches(checked.length, piece.data(), size)) {
            checked.mismatched = true;
            checked.first_mismatch = checked.length;
        }
        checked.length += size;
        for (std::size_t done = 0; forward >= 0 && done < size;) {
            const ssize_t put = write(forward, piece.data() + done, size - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                close(forward);  // the reader is gone: its own result tells why
                forward = -1;
                break;
            }
            done += static_cast<std::size_t>(put);
        }
    }
    close(in);
    if (forward >= 0) {
        close(forward);
    }
    return checked;
}

// Turns SIGPIPE into EPIPE while it lives, so that a reader that is gone fails a write instead
// of ending the test.
class PipeSignalIgnored {
  public:
    PipeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;
    ~PipeSignalIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }

  private:
    struct sigaction previous_ {};
};

TEST(LargeFile, SourcePastFourGibibytesIsEncryptedAndDecryptedWhole) {
    const tool_harness::TempDir dir;
    const SparseSource source = past_four_gibibytes();
    const std::string source_path = dir / "sparse";
    {
        const int fd = open(source_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(source.size)), 0);  // zeros cost no disk
        for (const Island& island : source.islands) {
            ASSERT_EQ(pwrite(fd, island.bytes.data(), island.bytes.size(),
                             static_cast<off_t>(island.offset)),
                      static_cast<ssize_t>(island.bytes.size()));
        }
        close(fd);
    }
    struct stat st {};
    ASSERT_EQ(stat(source_path.c_str(), &st), 0);
    ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), source.size);

    const Reference ciphertext(source, true);
    const Reference plaintext(source, false);
    // The reference agrees with the cipher's known answer for a block of zeros.
    ASSERT_EQ(ciphertext.zero_block(), testing_support::from_hex("6707099686f08432"));

    // ZQR_encrypt writes into one FIFO; the test checks what comes out and passes it on through a
    // second FIFO to ZQR_decrypt, whose output comes back through a third.
    const std::string encrypted = dir / "encrypted";
    const std::string to_decrypt = dir / "to-decrypt";
    const std::string decrypted = dir / "decrypted";
    for (const std::string& fifo : {encrypted, to_decrypt, decrypted}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    const PipeSignalIgnored pipe_signal_ignored;
    const auto encrypt = tool_harness::spawn(expected::ENCRYPT, {source_path, encrypted});
    const auto decrypt = tool_harness::spawn(expected::DECRYPT, {to_decrypt, decrypted});
    Checked encrypted_checked;
    std::thread forwarder([&] {
        const int forward = open(to_decrypt.c_str(), O_WRONLY);
        encrypted_checked = check_stream(encrypted, ciphertext, forward);
    });
    const Checked decrypted_checked = check_stream(decrypted, plaintext);
    forwarder.join();
    const auto encrypt_outcome = tool_harness::finish(encrypt);
    const auto decrypt_outcome = tool_harness::finish(decrypt);

    EXPECT_EQ(encrypt_outcome.status, 0) << encrypt_outcome.output;
    EXPECT_EQ(decrypt_outcome.status, 0) << decrypt_outcome.output;
    for (const auto& [name, checked] :
         {std::pair{"ciphertext", encrypted_checked}, std::pair{"decrypted", decrypted_checked}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(checked.read_failed);
        EXPECT_EQ(checked.length, ciphertext.size());
        EXPECT_FALSE(checked.mismatched)
            << "first differs in the piece at " << checked.first_mismatch;
    }
}

}  // namespace
