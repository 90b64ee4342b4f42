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
#include <optional>
#include <thread>
#include <vector>

#include "expected.hpp"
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

// What a tool's output must hold: the source's encryption from ZQR_encrypt, the (padded) source
// itself from ZQR_decrypt given that encryption. Made block by block with the cipher's
// single-block operations: each island's blocks once, and the all-zero block that fills the rest.
class Reference {
  public:
    Reference(const SparseSource& source, zqr::Direction direction)
        : size_((source.size + 7) / 8 * 8) {
        const auto output_of = [direction](const Bytes& plain) {
            return direction == zqr::Direction::encrypt ? expected::encrypted(plain) : plain;
        };
        for (const Island& island : source.islands) {
            // The island widened to whole blocks, zeros around it.
            const auto lead = static_cast<std::size_t>(island.offset % 8);
            const std::uint64_t first = island.offset - lead;
            Bytes plain(lead, 0);
            plain.insert(plain.end(), island.bytes.begin(), island.bytes.end());
            islands_.push_back({first, output_of(expected::zero_padded(plain))});
        }
        const Bytes zero_block = output_of(Bytes(8, 0));
        // Room for the longest read at any phase of the 8-byte period.
        pattern_.resize(MAX_READ + 8);
        for (std::size_t i = 0; i < pattern_.size(); ++i) {
            pattern_[i] = zero_block[i % 8];
        }
    }

    // The output's length: the source's, extended to whole blocks.
    std::uint64_t size() const { return size_; }

    // The first 8 bytes of the all-zero pattern: the output of a block of zeros.
    Bytes zero_block() const { return {pattern_.begin(), pattern_.begin() + 8}; }

    // Whether `data`, at `offset` in the output, holds what it must. At most MAX_READ bytes.
    bool matches(std::uint64_t offset, const std::uint8_t* data, std::size_t size) const {
        while (size > 0) {
            std::size_t length = 0;
            if (const Island* island = island_at(offset)) {
                const auto within = static_cast<std::size_t>(offset - island->offset);
                length = std::min(size, island->bytes.size() - within);
                if (std::memcmp(data, island->bytes.data() + within, length) != 0) {
                    return false;
                }
            } else {
                // Zeros up to the next island, or to the end of `data`.
                length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros_from(offset)));
                if (std::memcmp(data, pattern_.data() + static_cast<std::size_t>(offset % 8),
                                length) != 0) {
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
    const Island* island_at(std::uint64_t offset) const {
        for (const Island& island : islands_) {
            if (offset >= island.offset && offset - island.offset < island.bytes.size()) {
                return &island;
            }
        }
        return nullptr;
    }

    // How many bytes of the zero pattern start at `offset`, which no island holds.
    std::uint64_t zeros_from(std::uint64_t offset) const {
        for (const Island& island : islands_) {
            if (island.offset > offset) {
                return island.offset - offset;
            }
        }
        return UINT64_MAX;
    }

    std::uint64_t size_;
    std::vector<Island> islands_;  // the output's islands, whole blocks
    Bytes pattern_;
};

// Reads a FIFO to its end, checking every byte against `reference`, and hands each piece on to
// `forward` when that is an open descriptor. What cannot be forwarded any more is still read and
// checked, so that the writer never blocks.
struct Checked {
    std::uint64_t length = 0;                     // bytes read
    std::optional<std::uint64_t> first_mismatch;  // offset of the first piece that differed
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
        if (!checked.first_mismatch && !reference.matches(checked.length, piece.data(), size)) {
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

    const Reference ciphertext(source, zqr::Direction::encrypt);
    const Reference plaintext(source, zqr::Direction::decrypt);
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
        EXPECT_FALSE(checked.first_mismatch)
            << "first differs in the piece at " << checked.first_mismatch.value_or(0);
    }
}

}  // namespace
