// SPDX-License-Identifier: BSD-2-Clause

#include "stream.hpp"

#include <cstring>
#include <new>
#include <system_error>

#include "platform/interrupt.hpp"

namespace zqr {
namespace {

// Aligned for the widest vector loads of the cipher's bulk paths.
constexpr std::align_val_t CHUNK_ALIGNMENT{64};

}  // namespace

void Stream::Release::operator()(std::uint8_t* memory) const {
    ::operator delete[](memory, CHUNK_ALIGNMENT);
}

Stream::Stream(const ice::IceKey& key, Direction direction)
    : key_(key),
      direction_(direction),
      crypt_(direction == Direction::encrypt ? ice::encrypt_blocks : ice::decrypt_blocks) {}

Stream::~Stream() {
    if (second_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_one();
        second_.join();
    }
}

bool Stream::allocate(std::size_t chunk_bytes, std::size_t count) {
    memory_.reset(static_cast<std::uint8_t*>(
        ::operator new[](chunk_bytes* count, CHUNK_ALIGNMENT, std::nothrow)));
    if (!memory_) {
        return false;
    }
    chunk_bytes_ = chunk_bytes;
    count_ = count;
    blocks_.assign(count, 0);
    done_.assign(count, 0);
    return true;
}

// Hands over the next chunk, which sits in slot `slot_of(handed_)`.
void Stream::hand_over(std::size_t blocks) {
    {
        const std::lock_guard lock(mutex_);
        blocks_[slot_of(handed_)] = blocks;
        ++handed_;
    }
    if (handed_ == 2) {
        try {
            // Interruptions stay with the thread that writes the output.
            const os::InterruptionsHeld held;
            second_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // Same output, one thread.
        }
    }
    work_ready_.notify_one();
}

// Returns once chunk number `chunk_number` is done, running the cipher on chunks no one has taken
// yet meanwhile.
void Stream::wait_for(std::uint64_t chunk_number) {
    std::unique_lock lock(mutex_);
    while (done_[slot_of(chunk_number)] != chunk_number + 1) {
        if (taken_ < handed_) {
            run_next(lock);
        } else {
            work_done_.wait(lock);
        }
    }
}

// Takes the next chunk no one has taken and runs the cipher on it, unlocked meanwhile.
void Stream::run_next(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t chunk_number = taken_++;
    const std::size_t slot = slot_of(chunk_number);
    const std::size_t blocks = blocks_[slot];
    lock.unlock();
    crypt_(&key_, chunk(slot), chunk(slot), blocks);
    lock.lock();
    done_[slot] = chunk_number + 1;
}

void Stream::work() {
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

StreamResult Stream::run(os::Source& source, Sink& sink) {
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool at_end = false;
    while (true) {
        // Read ahead while a slot is free, so that the cipher always has work queued.
        if (!at_end && handed_ - written < count_) {
            const std::size_t slot = slot_of(handed_);
            std::uint8_t* piece = chunk(slot);
            const auto got = source.file.read_full(piece, chunk_bytes_);
            if (!got) {
                return StreamResult::read_failed;
            }
            total += *got;
            std::size_t length = *got;
            if (length < chunk_bytes_) {
                at_end = true;
                if (source.info.kind == os::Kind::regular && total < source.info.size) {
                    return StreamResult::read_failed;
                }
                if (direction_ == Direction::decrypt && length % 8 != 0) {
                    return StreamResult::not_whole_blocks;
                }
                const std::size_t padded = (length + 7) & ~std::size_t{7};
                std::memset(piece + length, 0, padded - length);
                length = padded;
            }
            if (length > 0) {
                hand_over(length / 8);
            }
            continue;
        }
        if (written == handed_) {
            return StreamResult::ok;
        }
        wait_for(written);
        const std::size_t slot = slot_of(written);
        if (!sink.write_all(chunk(slot), 8 * blocks_[slot])) {
            return StreamResult::write_failed;
        }
        ++written;
    }
}

}  // namespace zqr
