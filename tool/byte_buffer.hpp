// A zero-filled heap buffer for whole files. On Linux it is an anonymous mapping aligned to and
// backed by 2 MiB transparent huge pages where the kernel allows, so that a large file does not
// pay one page fault per 4 KiB; elsewhere it is a plain zero-filled allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqr {

class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Replaces the contents with `size` zero bytes; false, leaving the buffer empty, when memory
    // cannot be had. A size of 0 always succeeds.
    [[nodiscard]] bool allocate(std::size_t size);

    // Enlarges to `size` bytes, keeping the contents; the new bytes are zero.
    [[nodiscard]] bool grow(std::size_t size);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped, when the memory came from mmap
};

}  // namespace zqr
