#include "stream.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zqr {
namespace {

// Aligned for the widest vector loads of the cipher's bulk paths.
constexpr std::align_val_t CHUNK_ALIGNMENT{64};

// Runs the cipher over the chunks handed to it: a thread of its own takes them in order, and the
// reading thread takes them too whenever it would otherwise wait, so that both cores work on the
// cipher while I/O needs neither. Where no thread can be had, the reading thread does it all.
class CipherCrew {
  public:
    CipherCrew(const ice::IceKey& key, Direction direction, const ChunkBuffers& buffers)
        : key_(key),
          crypt_(direction == Direction::encrypt ? ice::encrypt_blocks : ice::decrypt_blocks),
          buffers_(buffers),
          blocks_(buffers.count()),
          done_(buffers.count()) {
        try {
            thread_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // Same output, one thread.
        }
    }
    CipherCrew(const CipherCrew&) = delete;
    CipherCrew& operator=(const CipherCrew&) = delete;

    ~CipherCrew() {
        if (thread_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            work_ready_.notify_one();
            thread_.join();
        }
    }

    // Hands over the next chunk, which sits in slot `handed() % count`.
    void hand_over(std::size_t blocks) {
        {
            const std::lock_guard lock(mutex_);
            blocks_[handed_ % buffers_.count()] = blocks;
            ++handed_;
        }
        work_ready_.notify_one();
    }

    // Returns once chunk number `chunk` is done, running the cipher on chunks no one has taken
    // yet meanwhile.
    void wait_for(std::uint64_t chunk) {
        std::unique_lock lock(mutex_);
        while (done_[chunk % buffers_.count()] != chunk + 1) {
            if (taken_ < handed_) {
                run_next(lock);
            } else {
                work_done_.wait(lock);
            }
        }
    }

    std::uint64_t handed() const { return handed_; }

    // The blocks of the chunk last handed over in `slot`. Only the reading thread sets them, so
    // it reads them without the lock.
    std::size_t blocks_in(std::size_t slot) const { return blocks_[slot]; }

  private:
    // Takes the next chunk no one has taken and runs the cipher on it, unlocked meanwhile.
    void run_next(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t chunk = taken_++;
        const std::size_t slot = chunk % buffers_.count();
        const std::size_t blocks = blocks_[slot];
        lock.unlock();
        crypt_(&key_, buffers_.chunk(slot), buffers_.chunk(slot), blocks);
        lock.lock();
        done_[slot] = chunk + 1;
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_ready_.wait(lock, [&] { return stopping_ || taken_ < handed_; });
            if (stopping_) {
                return;
            }
            run_next(lock);
            work_done_.notify_one();
        }
    }

    const ice::IceKey& key_;
    void (*const crypt_)(const ice::IceKey*, const std::uint8_t*, std::uint8_t*, std::size_t);
    const ChunkBuffers& buffers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::vector<std::size_t> blocks_;  // per slot, set when the slot is handed over
    std::vector<std::uint64_t> done_;  // per slot, the number of the chunk done there, plus one
    std::uint64_t handed_ = 0;         // changed by the reading thread only
    std::uint64_t taken_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

void ChunkBuffers::Release::operator()(std::uint8_t* memory) const {
    ::operator delete[](memory, CHUNK_ALIGNMENT);
}

bool ChunkBuffers::allocate(std::size_t chunk_bytes, std::size_t count) {
    memory_.reset(static_cast<std::uint8_t*>(
        ::operator new[](chunk_bytes* count, CHUNK_ALIGNMENT, std::nothrow)));
    chunk_bytes_ = memory_ ? chunk_bytes : 0;
    count_ = memory_ ? count : 0;
    return memory_ != nullptr;
}

StreamResult crypt_stream(os::Source& source, os::Output& output, const ice::IceKey& key,
                          Direction direction, const ChunkBuffers& buffers) {
    const std::size_t chunk_bytes = buffers.chunk_bytes();
    CipherCrew cipher(key, direction, buffers);
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool at_end = false;
    while (true) {
        // Read ahead while a slot is free, so that the cipher always has work queued.
        if (!at_end && cipher.handed() - written < buffers.count()) {
            const std::size_t slot = cipher.handed() % buffers.count();
            std::uint8_t* chunk = buffers.chunk(slot);
            const auto got = source.file.read_full(chunk, chunk_bytes);
            if (!got) {
                return StreamResult::read_failed;
            }
            total += *got;
            std::size_t length = *got;
            if (length < chunk_bytes) {
                at_end = true;
                if (source.info.kind == os::Kind::regular && total < source.info.size) {
                    return StreamResult::read_failed;
                }
                if (direction == Direction::decrypt && length % 8 != 0) {
                    return StreamResult::not_whole_blocks;
                }
                const std::size_t padded = (length + 7) & ~std::size_t{7};
                std::memset(chunk + length, 0, padded - length);
                length = padded;
            }
            if (length > 0) {
                cipher.hand_over(length / 8);
            }
            continue;
        }
        if (written == cipher.handed()) {
            return StreamResult::ok;
        }
        cipher.wait_for(written);
        const std::size_t slot = written % buffers.count();
        if (!output.write_all(buffers.chunk(slot), 8 * cipher.blocks_in(slot))) {
            return StreamResult::write_failed;
        }
        ++written;
    }
}

}  // namespace zqr
