// SPDX-License-Identifier: BSD-2-Clause
//
// The streaming engine alone: a real source file, and a sink in memory that records every write
// and can be made to fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected.hpp"
#include "platform/files.hpp"
#include "source.hpp"
#include "stream.hpp"
#include "tool_harness.hpp"

namespace {

using expected::crypted;
using expected::random_bytes;
using tool_harness::Bytes;
using tool_harness::TempDir;
using tool_harness::write_file;
using zqr::Direction;
using zqr::StreamResult;

// Small chunks, so that a few kilobytes turn the ring several times and both threads take part.
constexpr std::size_t CHUNK = 64;
constexpr std::size_t COUNT = 4;

class MemorySink : public zqr::Sink {
  public:
    // Fails the write numbered `failing` (from 0) and every one after it; never when negative.
    explicit MemorySink(int failing = -1) : failing_(failing) {}

    bool write_all(const std::uint8_t* data, std::size_t size) override {
        if (failing_ >= 0 && static_cast<int>(sizes.size()) >= failing_) {
            ++refused;
            return false;
        }
        sizes.push_back(size);
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }

    Bytes bytes;
    std::vector<std::size_t> sizes;
    int refused = 0;

  private:
    int failing_;
};

// A key scheduled from the tools' key, made once for every Stream of these tests.
const ice::IceKey& builtin_key() {
    static ice::IceKey* const key = [] {
        ice::IceKey* made = ice::create_key(0);
        ice::set_key(made, zqr::BUILTIN_KEY.data());
        return made;
    }();
    return *key;
}

StreamResult stream(const std::string& path, Direction direction, zqr::Sink& sink,
                    std::uint64_t claimed_size = 0) {
    auto source = zqr::open_source(path.c_str());
    EXPECT_TRUE(source) << path;
    if (!source) {
        return StreamResult::read_failed;
    }
    if (claimed_size != 0) {
        source->info.size = claimed_size;
    }
    zqr::Stream engine(builtin_key(), direction);
    EXPECT_TRUE(engine.allocate(CHUNK, COUNT));
    return engine.run(*source, sink);
}

TEST(Stream, EverySizeGivesTheBlockByBlockResultInWholeChunks) {
    const TempDir dir;
    const std::vector<std::size_t> sizes = {0,
                                            1,
                                            7,
                                            8,
                                            9,
                                            CHUNK - 1,
                                            CHUNK,
                                            CHUNK + 1,
                                            CHUNK * COUNT - 8,
                                            CHUNK * COUNT,
                                            CHUNK * COUNT + 5,
                                            CHUNK * (3 * COUNT + 1) + 16,
                                            10007};
    for (const Direction direction : {Direction::encrypt, Direction::decrypt}) {
        for (const std::size_t size : sizes) {
            // Decryption takes whole blocks only.
            const std::size_t length = direction == Direction::decrypt ? size / 8 * 8 : size;
            SCOPED_TRACE(std::to_string(length) +
                         (direction == Direction::decrypt ? " decrypted" : " encrypted"));
            const Bytes source = random_bytes(length, static_cast<std::uint32_t>(length));
            write_file(dir / "source", source);
            MemorySink sink;
            ASSERT_EQ(stream(dir / "source", direction, sink), StreamResult::ok);
            EXPECT_TRUE(sink.bytes == crypted(source, direction));
            // One write per chunk, in order: every one whole but the last.
            for (std::size_t i = 0; i + 1 < sink.sizes.size(); ++i) {
                EXPECT_EQ(sink.sizes[i], CHUNK) << "write " << i;
            }
            EXPECT_EQ(sink.sizes.size(), (length + CHUNK - 1) / CHUNK);
        }
    }
}

TEST(Stream, FailedWriteStopsTheStream) {
    const TempDir dir;
    const Bytes source = random_bytes(CHUNK * 3 * COUNT, 1);
    write_file(dir / "source", source);
    for (const int failing : {0, 1, 5}) {
        SCOPED_TRACE("failing at write " + std::to_string(failing));
        MemorySink sink(failing);
        EXPECT_EQ(stream(dir / "source", Direction::encrypt, sink), StreamResult::write_failed);
        EXPECT_EQ(sink.sizes.size(), static_cast<std::size_t>(failing));
        EXPECT_EQ(sink.refused, 1) << "nothing is written after a failure";
    }
}

// The last piece is refused before it is written; what came before it was whole blocks.
TEST(Stream, DecryptionRefusesAPartialLastBlockBeforeWritingIt) {
    const TempDir dir;
    for (const std::size_t size : {std::size_t{5}, CHUNK * 2 + 3, CHUNK * COUNT * 2 + 9}) {
        SCOPED_TRACE(size);
        write_file(dir / "source", random_bytes(size, 2));
        MemorySink sink;
        EXPECT_EQ(stream(dir / "source", Direction::decrypt, sink), StreamResult::not_whole_blocks);
        EXPECT_EQ(sink.bytes.size() % CHUNK, 0U);
        EXPECT_LT(sink.bytes.size(), size);
    }
}

// A regular file that ends before the size it had when opened has not been read whole.
TEST(Stream, SourceShorterThanItsSizeIsAReadFailure) {
    const TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{20}, CHUNK * COUNT * 2}) {
        SCOPED_TRACE(size);
        write_file(dir / "source", random_bytes(size, 3));
        MemorySink sink;
        EXPECT_EQ(stream(dir / "source", Direction::encrypt, sink, size + 8),
                  StreamResult::read_failed);
    }
}

}  // namespace
