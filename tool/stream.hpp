// SPDX-License-Identifier: BSD-2-Clause
//
// The tools' engine: a source streamed through the cipher into an output in fixed chunks. One
// thread reads and writes and runs the cipher when it would otherwise wait; once there is more
// than one chunk, a second thread runs the cipher too. The output is the same, chunk for chunk and
// in order, whichever thread ran it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ice/ice.hpp"
#include "platform/files.hpp"

namespace zqr {

enum class Direction { encrypt, decrypt };

// Where a stream's result goes, in order: a file being replaced, or memory in a test.
class Sink {
  public:
    // Takes every byte or fails; after a failure nothing more is written.
    virtual bool write_all(const std::uint8_t* data, std::size_t size) = 0;

  protected:
    Sink() = default;
    Sink(const Sink&) = default;
    Sink& operator=(const Sink&) = default;
    ~Sink() = default;
};

enum class StreamResult { ok, read_failed, write_failed, not_whole_blocks };

class Stream {
  public:
    Stream(const ice::IceKey& key, Direction direction);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    // Allocates the ring of `count` chunks of `chunk_bytes` (a positive multiple of 8) once,
    // before anything is created. False when memory cannot be had.
    [[nodiscard]] bool allocate(std::size_t chunk_bytes, std::size_t count);

    // Reads `source` to its end, extends the last piece with zero bytes to whole 8-byte blocks,
    // runs every block through the cipher and writes the result to `sink`, in order. A regular
    // source that ends before `source.info.size` has failed to read. Decryption refuses a source
    // whose length is not whole blocks before its last piece is written. Once per Stream.
    StreamResult run(os::Source& source, Sink& sink);

  private:
    struct Release {
        void operator()(std::uint8_t* memory) const;
    };

    std::uint8_t* chunk(std::size_t slot) const { return memory_.get() + slot * chunk_bytes_; }
    std::size_t slot_of(std::uint64_t chunk_number) const {
        return static_cast<std::size_t>(chunk_number % count_);
    }
    void hand_over(std::size_t blocks);
    void wait_for(std::uint64_t chunk_number);
    void run_next(std::unique_lock<std::mutex>& lock);
    void work();

    // Set before the second thread starts and only read after: any thread, no lock.
    const ice::IceKey& key_;
    const Direction direction_;
    void (*const crypt_)(const ice::IceKey*, const std::uint8_t*, std::uint8_t*, std::size_t);
    std::unique_ptr<std::uint8_t, Release> memory_;  // the ring: chunk contents belong to
    std::size_t chunk_bytes_ = 0;                    // whichever thread the counts below give
    std::size_t count_ = 0;                          // them to

    // The reading thread alone: the second thread, started when a second chunk is handed over, so
    // that a small source never waits for one.
    std::thread second_;

    // Under mutex_, both threads. A slot's chunk belongs to the reading thread until it is handed
    // over, then to the thread that takes it until it is done, then to the reading thread again.
    std::mutex mutex_;
    std::condition_variable work_ready_;  // a chunk handed over, or stopping_
    std::condition_variable work_done_;   // a chunk done
    std::vector<std::uint64_t> done_;     // per slot: the number of the chunk done there, plus 1
    std::uint64_t taken_ = 0;             // chunks a thread has taken to run the cipher on
    bool stopping_ = false;
    // Written by the reading thread alone, under mutex_, so that thread also reads them without:
    std::vector<std::size_t> blocks_;  // per slot: the blocks of the chunk handed over there
    std::uint64_t handed_ = 0;         // chunks handed over
};

}  // namespace zqr
