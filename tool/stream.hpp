// The tools' engine: a source streamed through the cipher into an output in fixed chunks. One
// thread reads and writes and runs the cipher when it would otherwise wait; a second thread runs
// the cipher only. The output is the same, chunk for chunk and in order, whichever thread ran it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ice/ice.hpp"
#include "os.hpp"

namespace zqr {

enum class Direction { encrypt, decrypt };

// The chunks a stream goes through, allocated once, before anything is created.
class ChunkBuffers {
  public:
    // `chunk_bytes` is a positive multiple of 8. False when memory cannot be had.
    [[nodiscard]] bool allocate(std::size_t chunk_bytes, std::size_t count);

    std::size_t chunk_bytes() const { return chunk_bytes_; }
    std::size_t count() const { return count_; }
    std::uint8_t* chunk(std::size_t index) const { return memory_.get() + index * chunk_bytes_; }

  private:
    struct Release {
        void operator()(std::uint8_t* memory) const;
    };
    std::unique_ptr<std::uint8_t, Release> memory_;
    std::size_t chunk_bytes_ = 0;
    std::size_t count_ = 0;
};

enum class StreamResult { ok, read_failed, write_failed, not_whole_blocks };

// Reads `source` to its end, extends the last piece with zero bytes to whole 8-byte blocks,
// runs every block through the cipher under `key` and writes the result to `output`, in order.
// A regular source that ends before `source.info.size` has failed to read. Decryption refuses a
// source whose length is not whole blocks before its last piece is written.
StreamResult crypt_stream(os::Source& source, os::Output& output, const ice::IceKey& key,
                          Direction direction, const ChunkBuffers& buffers);

}  // namespace zqr
